# What `cmake --install` and the Debian package put on a computer: the program, its private
# libraries (the control module among them), the agent's systemd user units, the manual page
# and the README.

install(TARGETS quorapp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every shared library and module the folders under src/ define.
function(quorapp_shared_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quorapp_shared_libraries(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
quorapp_shared_libraries(${PROJECT_SOURCE_DIR}/src libraries)
install(TARGETS ${libraries} LIBRARY DESTINATION ${QUORAPP_INSTALL_LIBDIR})

set(QUORAPP_AGENT_PORT 28199)
set(QUORAPP_INSTALL_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
foreach(unit quorapp-agent.socket quorapp-agent.service)
  configure_file(${PROJECT_SOURCE_DIR}/src/host/agent/systemd/${unit}.in ${PROJECT_BINARY_DIR}/systemd/${unit} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/systemd/${unit} DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/user)
endforeach()

# The manual page is made from the program's own help texts, so it cannot fall behind them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quorapp.1
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/manpage $<TARGET_FILE:quorapp> ${PROJECT_VERSION}
          ${PROJECT_BINARY_DIR}/quorapp.1
  DEPENDS quorapp ${PROJECT_SOURCE_DIR}/scripts/manpage
  COMMENT "Writing the manual page quorapp(1)")
add_custom_target(manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/quorapp.1)
install(FILES ${PROJECT_BINARY_DIR}/quorapp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorapp)
