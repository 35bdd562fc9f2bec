// The session's last line of defence: whatever a call throws becomes an answer.
#include "host/rpc/rpc_session.h"

#include <gtest/gtest.h>

#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace quor::host {
namespace {

using namespace quor::platform;
using nlohmann::json;

// A control whose members fail the ways a real one only does under memory pressure or a
// fault: "Starve" throws bad_alloc, "Break" a runtime_error; "Count" answers how many
// arguments it was given.
class ThrowingControl final : public IAutomationControl {
 public:
  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  HRESULT GetIDOfName(std::u16string_view name, DISPID* dispid) override {
    const std::u16string_view names[] = {u"Starve", u"Break", u"Count"};
    for (DISPID i = 0; i < 3; ++i)
      if (name == names[i]) {
        *dispid = i;
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispid, std::span<const Variant> args, Variant* result, DispError*) override {
    if (dispid == 0) throw std::bad_alloc();
    if (dispid == 1) throw std::runtime_error("the disk caught fire");
    *result = Variant(static_cast<std::int32_t>(args.size()));
    return S_OK;
  }
  const TypeLibDesc& TypeLib() override { return m_lib; }
  HRESULT Advise(IEventSink*, std::uint32_t*) override { return S_OK; }
  HRESULT Unadvise(std::uint32_t) override { return S_OK; }
  HRESULT InitNew() override { return S_OK; }
  HRESULT Load(const PropertyBag&, DispError*) override { return S_OK; }
  HRESULT Save(PropertyBag&) override { return S_OK; }
  HRESULT CreateControlWindow(MessageLoop&) override { return S_OK; }

 private:
  TypeLibDesc m_lib{};
};

class RpcSessionTest : public ::testing::Test {
 protected:
  ThrowingControl control;
  std::vector<json> out;
  bool failWrites = false;
  RpcSession session{control, [this](const std::string& line) {
                       if (failWrites) throw std::bad_alloc();
                       out.push_back(json::parse(line));
                     }};
};

TEST_F(RpcSessionTest, WhatACallThrowsBecomesAnInternalError) {
  session.HandleLine(R"({"jsonrpc":"2.0","id":7,"method":"Starve"})");
  session.HandleLine(R"({"jsonrpc":"2.0","id":"b","method":"Break","params":[1]})");
  session.HandleLine(R"({"jsonrpc":"2.0","method":"Starve"})");  // a notification: no answer
  session.HandleLine(R"({"jsonrpc":"2.0","id":8,"method":"Count","params":["a",2]})");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["id"], 7);
  EXPECT_EQ(out[0]["error"]["code"], kInternalError);
  EXPECT_NE(out[0]["error"]["message"].get<std::string>().find("out of memory"), std::string::npos) << out[0];
  EXPECT_EQ(out[1]["id"], "b");
  EXPECT_NE(out[1]["error"]["message"].get<std::string>().find("the disk caught fire"), std::string::npos) << out[1];
  EXPECT_EQ(out[2]["result"], 2);
}

TEST_F(RpcSessionTest, AnAnswerThatCannotBeWrittenIsDroppedNotThrown) {
  failWrites = true;
  EXPECT_NO_THROW(session.HandleLine(R"({"jsonrpc":"2.0","id":1,"method":"Starve"})"));
  EXPECT_NO_THROW(session.HandleLine("not json"));
  failWrites = false;
  session.HandleLine(R"({"jsonrpc":"2.0","id":2,"method":"Count"})");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["result"], 0);
}

}  // namespace
}  // namespace quor::host
