#pragma once
// quorapp status: what is in force for this user, in one look.
namespace quor::host {

int RunStatusCommand(int argc, char** argv);

}  // namespace quor::host
