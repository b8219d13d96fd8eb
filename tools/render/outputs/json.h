// A JSON text written as it is built: objects, arrays, names and values, indented two
// spaces a level. Text is escaped, and bytes that are no UTF-8 become U+FFFD, so that
// any file name or voice name gives valid JSON; numbers that are not finite are null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace render {

class Json {
 public:
  Json& open_object() { return open('{'); }
  Json& close_object() { return close('}'); }
  Json& open_array() { return open('['); }
  Json& close_array() { return close(']'); }
  Json& name(std::string_view n);  // the next value's name, inside an object
  Json& value(std::string_view s);
  Json& value(const char* s) { return value(std::string_view(s)); }
  Json& value(const std::string& s) { return value(std::string_view(s)); }
  Json& value(double v);
  Json& value(uint64_t v);
  Json& value(int64_t v);
  Json& value(uint32_t v) { return value(uint64_t{v}); }
  Json& value(int v) { return value(int64_t{v}); }
  Json& value(bool v);
  Json& null();
  // `name` and a value in one.
  template <class T>
  Json& field(std::string_view n, const T& v) {
    return name(n).value(v);
  }
  const std::string& text() const { return out_; }

 private:
  Json& open(char bracket);
  Json& close(char bracket);
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open level: nothing written in it yet
  bool named_ = false;       // a name was written, its value comes next
};

}  // namespace render
