#pragma once
// The origins the person refused while the agent runs. They are kept in a small owner-only
// file in the user's runtime folder, so that `quorapp origins` can show and clear them; the
// agent empties it when it starts and when it ends, so a refusal lasts until the agent
// restarts. One file for each data folder: agents of different homes keep their own.
#include <string>
#include <vector>

namespace quor::host::trust {

// The refused origins in the order they were refused; empty when none (or no file).
std::vector<std::string> RefusedOrigins();
// Whether `origin` is refused; a file that cannot be read holds no refusal.
bool IsRefused(const std::string& origin);
// Keeps the refusal of `origin`; false, with a sentence in *error, when it cannot be kept.
bool Refuse(const std::string& origin, std::string* error);
// Forgets the refusal of `origin`; true when it was refused and is forgotten.
bool ForgetRefusal(const std::string& origin, std::string* error);
// Forgets every refusal: what an agent does when it starts and when it ends.
void ForgetAllRefusals();

}  // namespace quor::host::trust
