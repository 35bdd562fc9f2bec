#pragma once
// The page origins the person has approved for the browser agent, kept owner-only in the
// data folder, and the question that approves one: asked through the pinentry program.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quor::host::trust {

// The approved origins, one per line of <DataFolder>/agent/approved-origins, in the order
// they were approved; empty when there is no such file.
std::vector<std::string> ApprovedOrigins();
bool IsApproved(const std::string& origin);
// Whether `origin` reads as a serialised web origin, scheme://host[:port] and nothing more
// (lower case as browsers send it, no path, no space or control character, at most
// kMaxOriginBytes). Only such texts are kept or shown to the person.
constexpr std::size_t kMaxOriginBytes = 300;
bool IsPlausibleOrigin(const std::string& origin);
// The origins of a file of one origin a line, each once, in order; a line that is no
// origin (edited by hand, damaged) is left out. OriginLines writes such a file's text.
std::vector<std::string> ParseOriginLines(std::string_view text);
std::string OriginLines(const std::vector<std::string>& origins);
// Adds `origin` (once); false, with a sentence in *error, when it cannot be kept.
bool Approve(const std::string& origin, std::string* error);
// Removes `origin`; false, with a sentence in *error, when it was not approved or the file
// cannot be rewritten.
bool Revoke(const std::string& origin, std::string* error);

// What the person is asked about `origin`: what its pages may do once approved, naming the
// folder (`pageFolder`, as the person knows it) whose files they may read and write.
std::string ApprovalQuestion(const std::string& origin, const std::string& pageFolder);

// Asks the person ApprovalQuestion through the settings' PinEntryProgram and its CONFIRM
// command. Blocks until answered: call it away from any thread that serves others. True
// only for OK; false for cancel (with *error empty), a program that cannot be run or an
// answer that makes no sense (with a sentence in *error).
bool AskPerson(const std::string& origin, const std::string& pageFolder, std::string* error);

}  // namespace quor::host::trust
