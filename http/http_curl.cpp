// placeholder
#include "http/http.h"
namespace http {
class Client {};
const char* const kProductToken = "Quorla-Updater";
Client& defaultClient() { static Client c; return c; }
GetResult get(Client&, const std::string&) { return {nullptr, fail("not yet")}; }
}
