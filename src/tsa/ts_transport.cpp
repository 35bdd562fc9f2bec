#include "tsa/ts_client.h"

namespace quor::tsa {

TsServiceAnswer CTsClient::RequestTimeStamp(const std::string&) { return {}; }

}  // namespace quor::tsa
