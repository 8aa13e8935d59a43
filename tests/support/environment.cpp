/*
 * Saves the first value of each variable a scope touches and puts them all back when the scope
 * ends. set, unset and clearProxies all go through remember, so a name is saved only once, even
 * when it is changed repeatedly. Restoring walks the saved list from newest to oldest.
 */
#include "support/environment.h"

#include <initializer_list>

namespace testing_support {

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) setEnvironmentVariable(it->first, it->second);
}

void ScopedEnvironment::remember(const std::string& name) {
  for (const auto& entry : saved_)
    if (entry.first == name) return;  // the first value is the one to restore
  saved_.emplace_back(name, environmentVariable(name));
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  setEnvironmentVariable(name, value);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  // nullopt removes the variable; its earlier value, if it had one, is already saved.
  setEnvironmentVariable(name, std::nullopt);
}

void ScopedEnvironment::clearProxies() {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                           "no_proxy", "ALL_PROXY", "all_proxy"})
    unset(name);
}

}  // namespace testing_support
