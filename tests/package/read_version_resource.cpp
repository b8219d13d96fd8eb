// Prints a Windows version resource (the raw VS_VERSIONINFO that wrestool extracts)
// as lines "key=value": the fixed file and product versions, the file type, then
// every string of its string table, so a test can compare them with a table.
//   read_version_resource FILE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

uint16_t u16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t u32(const Bytes& b, size_t at) { return uint32_t(u16(b, at) | (u16(b, at + 2) << 16)); }
size_t align4(size_t at) { return (at + 3) & ~size_t(3); }

// UTF-16LE text up to its terminator (version strings are ASCII); `end` gets the
// offset past the terminator.
std::string text(const Bytes& b, size_t at, size_t limit, size_t* end) {
  std::string s;
  while (at + 1 < limit && u16(b, at) != 0) {
    const uint16_t c = u16(b, at);
    s += c < 0x80 ? char(c) : '?';
    at += 2;
  }
  *end = at + 2;
  return s;
}

struct Node {
  std::string key;
  size_t value = 0, value_length = 0, children = 0, end = 0;
  bool is_text = false;
};

// One block: wLength, wValueLength, wType, the key, the value, the children.
bool node(const Bytes& b, size_t at, size_t limit, Node* n) {
  if (at + 6 > limit) return false;
  const size_t length = u16(b, at);
  if (length < 6 || at + length > limit) return false;
  n->end = at + length;
  n->is_text = u16(b, at + 4) == 1;
  size_t after_key = 0;
  n->key = text(b, at + 6, n->end, &after_key);
  n->value = align4(after_key);
  // A text value's length counts UTF-16 units, a binary one bytes.
  n->value_length = u16(b, at + 2) * (n->is_text ? 2 : 1);
  n->children = align4(n->value + n->value_length);
  return n->value <= n->end;
}

std::string dotted(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_version_resource FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Node root;
  if (!node(b, 0, b.size(), &root) || root.key != "VS_VERSION_INFO" || root.value_length < 52 ||
      root.value + 52 > root.end || u32(b, root.value) != 0xFEEF04BD) {
    std::fprintf(stderr, "%s: not a version resource\n", argv[1]);
    return 1;
  }
  const size_t f = root.value;  // VS_FIXEDFILEINFO
  std::printf("FILEVERSION=%s\n", dotted(u32(b, f + 8), u32(b, f + 12)).c_str());
  std::printf("PRODUCTVERSION=%s\n", dotted(u32(b, f + 16), u32(b, f + 20)).c_str());
  const uint32_t type = u32(b, f + 36);
  std::printf("FILETYPE=%s\n", type == 1   ? "APP"
                               : type == 2 ? "DLL"
                                           : std::to_string(type).c_str());

  // StringFileInfo > one table per language > the strings.
  for (size_t at = root.children; at < root.end;) {
    Node info;
    if (!node(b, at, root.end, &info)) break;
    if (info.key == "StringFileInfo") {
      for (size_t t = info.children; t < info.end;) {
        Node table;
        if (!node(b, t, info.end, &table)) break;
        for (size_t s = table.children; s < table.end;) {
          Node str;
          if (!node(b, s, table.end, &str)) break;
          size_t ignored = 0;
          const std::string value =
              str.value_length > 0 ? text(b, str.value, str.end, &ignored) : std::string();
          std::printf("%s=%s\n", str.key.c_str(), value.c_str());
          s = align4(str.end);
        }
        t = align4(table.end);
      }
    }
    at = align4(info.end);
  }
  return 0;
}
