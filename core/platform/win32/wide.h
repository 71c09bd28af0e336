// UTF-8 <-> UTF-16 for the W functions of the Win32 API. Internal to the
// win32 backend.
#pragma once

#include <string>
#include <string_view>

namespace morvane::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A HANDLE that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(void* h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  void* get() const { return h_; }
  bool valid() const;
  void* release() {
    void* h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(void* h = nullptr);

 private:
  void* h_ = nullptr;
};

}  // namespace morvane::platform::win32
