#pragma once
// The error value that every stage operation returns: empty on success,
// otherwise the text that the user is shown.
#include <optional>
#include <string>
#include <utility>

struct Error {
  std::string text;
};

using MaybeError = std::optional<Error>;

inline MaybeError fail(std::string text) { return Error{std::move(text)}; }
