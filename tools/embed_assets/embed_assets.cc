// Build-time asset embedder: compresses every file of the page folder into one Brotli stream
// and writes a C++ source that defines `app::embedded_assets()`, the program's AssetTable with
// the script digests and the per-document inline-code digests.
//
// Usage: tamblix_embed_assets <page folder> <output .cc>
//        tamblix_embed_assets --blob <file> <function> <output .cc>
// The second form compiles one file in whole, as `std::span<const uint8_t> app::<function>()`.
// The output is rewritten only when its text changes, so an unchanged page recompiles nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct PageFile {
  std::string key;  // "/" + path relative to the page folder, "/" separated
  Bytes data;
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}

std::optional<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Every regular file under `root`, by key. Names starting with "." (editor and VCS files) are
// not page files and stay out, as do the folders they name.
bool collect(const fs::path& root, std::vector<PageFile>& files) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return true;  // no page yet: an empty table
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) {
    std::fprintf(stderr, "cannot read %s: %s\n", root.c_str(), ec.message().c_str());
    return false;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      std::fprintf(stderr, "cannot read %s: %s\n", root.c_str(), ec.message().c_str());
      return false;
    }
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(".")) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::optional<Bytes> data = read_file(path);
    if (!data) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return false;
    }
    std::string key = "/";
    key += fs::relative(path, root).generic_string();
    files.push_back({std::move(key), std::move(*data)});
  }
  std::sort(files.begin(), files.end(),
            [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
  return true;
}

std::optional<Bytes> compress(const Bytes& data, bool text) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) return std::nullopt;  // too large to bound
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &size, out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// A CSP hash source: "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) {
    return {};
  }
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The inline scripts of an HTML document: the text of every <script> element without a src
// attribute. (Inline styles need no digest: the page's style policy allows them.)
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  size_t pos = 0;
  while ((pos = folded.find("<script", pos)) != std::string::npos) {
    size_t name_end = pos + 7;
    if (name_end < folded.size() && !std::isspace(static_cast<unsigned char>(folded[name_end])) &&
        folded[name_end] != '>' && folded[name_end] != '/') {
      pos = name_end;  // a longer tag name such as <scripts>
      continue;
    }
    size_t tag_end = folded.find('>', name_end);
    if (tag_end == std::string::npos) break;
    std::string_view attributes(folded.data() + name_end, tag_end - name_end);
    size_t body = tag_end + 1;
    size_t close = folded.find("</script", body);
    if (close == std::string::npos) close = folded.size();
    bool has_src = false;
    for (size_t a = attributes.find("src"); a != std::string_view::npos;
         a = attributes.find("src", a + 1)) {
      bool starts_word = a == 0 || std::isspace(static_cast<unsigned char>(attributes[a - 1]));
      size_t after = a + 3;
      while (after < attributes.size() &&
             std::isspace(static_cast<unsigned char>(attributes[after]))) {
        ++after;
      }
      if (starts_word && after < attributes.size() && attributes[after] == '=') has_src = true;
    }
    if (!has_src) scripts.emplace_back(html.substr(body, close - body));
    pos = close;
  }
  return scripts;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // Octal escapes take at most three digits, so a following digit cannot join them.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
      continue;
    }
    if (c == '"' || c == '\\' || c == '?') out.push_back('\\');  // '?': no trigraphs
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A file name as a one-line comment.
std::string comment_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return out;
}

void write_bytes(std::ostringstream& out, const Bytes& bytes) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t b = 0; b < bytes.size(); ++b) {
    if (b % 20 == 0) out << "\n   ";
    out << " 0x" << kHex[bytes[b] >> 4] << kHex[bytes[b] & 15] << ',';
  }
}

std::string generate_blob(const Bytes& data, std::string_view function) {
  std::ostringstream out;
  out << "// Generated by tamblix_embed_assets. Do not edit.\n"
         "#include <cstdint>\n#include <span>\n\nnamespace app {\n\n"
      << "std::span<const uint8_t> " << function << "();\n\nnamespace {\n"
      << "const uint8_t kData[] = {";
  write_bytes(out, data);
  if (data.empty()) out << "0";
  out << "\n};\n}  // namespace\n\n"
      << "std::span<const uint8_t> " << function << "() { return {kData, " << data.size()
      << "}; }\n\n}  // namespace app\n";
  return out.str();
}

std::string generate(const std::vector<PageFile>& files, const std::vector<Bytes>& compressed) {
  std::ostringstream out;
  out << "// Generated by tamblix_embed_assets from the page folder. Do not edit.\n"
         "#include <cstdint>\n#include <span>\n\n#include \"app/config.h\"\n\n"
         "namespace app {\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "// " << comment_text(files[i].key) << ": " << files[i].data.size() << " bytes, "
        << compressed[i].size() << " stored\n";
    out << "const uint8_t kAsset" << i << "[] = {";
    write_bytes(out, compressed[i]);
    out << "\n};\n\n";
  }
  out << "}  // namespace\n\nshell::AssetTable embedded_assets() {\n"
         "  shell::AssetTable table;\n";
  out << "  table.entries.reserve(" << files.size() << ");\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "  table.entries.emplace(" << cpp_string(files[i].key)
        << ", std::span<const uint8_t>(kAsset" << i << "));\n";
  }
  for (const PageFile& file : files) {
    if (!ends_with(file.key, ".js")) continue;
    std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
    out << "  table.script_hashes.push_back(" << cpp_string(hash_source(bytes)) << ");\n";
  }
  for (const PageFile& file : files) {
    if (!ends_with(file.key, ".html")) continue;
    std::string_view html(reinterpret_cast<const char*>(file.data.data()), file.data.size());
    out << "  table.document_hashes[" << cpp_string(file.key) << "] = {";
    const char* separator = "";
    for (const std::string& script : inline_scripts(html)) {
      out << separator << cpp_string(hash_source(script));
      separator = ", ";
    }
    out << "};\n";
  }
  out << "  return table;\n}\n\n}  // namespace app\n";
  return out.str();
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  if (std::optional<Bytes> old = read_file(path);
      old && std::string_view(reinterpret_cast<const char*>(old->data()), old->size()) == text) {
    return true;
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  fs::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--blob") {
    std::optional<Bytes> data = read_file(argv[2]);
    if (!data) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    if (!write_if_changed(argv[4], generate_blob(*data, argv[3]))) {
      std::fprintf(stderr, "cannot write %s\n", argv[4]);
      return 1;
    }
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s <page folder> <output .cc>\n"
                 "       %s --blob <file> <function> <output .cc>\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::vector<PageFile> files;
  if (!collect(argv[1], files)) return 1;
  std::vector<Bytes> compressed;
  for (const PageFile& file : files) {
    bool text = ends_with(file.key, ".html") || ends_with(file.key, ".css") ||
                ends_with(file.key, ".js") || ends_with(file.key, ".json") ||
                ends_with(file.key, ".svg") || ends_with(file.key, ".txt");
    std::optional<Bytes> stream = compress(file.data, text);
    if (!stream) {
      std::fprintf(stderr, "cannot compress %s\n", file.key.c_str());
      return 1;
    }
    compressed.push_back(std::move(*stream));
  }
  if (!write_if_changed(argv[2], generate(files, compressed))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
