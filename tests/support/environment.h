#pragma once
// Environment variables changed for one scope: the HTTPS client reads its
// trusted roots and proxies from the environment, the system layer's tests
// the settings that a new process inherits. The same on every platform.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();  // puts every changed variable back as it was
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Clears HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy, NO_PROXY,
  // no_proxy and ALL_PROXY, all_proxy.
  void clearProxies();

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A variable of this process's environment (UTF-8), read and written where
// both the C runtime and the system see it; nullopt is "unset". One
// implementation per platform.
std::optional<std::string> environmentVariable(const std::string& name);
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace testing_support
