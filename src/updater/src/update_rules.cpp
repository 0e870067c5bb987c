/*
 * Holds the rules for what an update run may accept. A release page becomes an image address and
 * version, the address is checked against the configured host, the fetched image against its
 * detached signature, and the unpacked bundle against limits on depth, file names, file types and
 * links. The remaining functions interpret text printed by helper tools such as mktemp and who. No
 * state is kept between calls, and failures come back as a Result, an empty optional or, for
 * allowlist_refusal, a non-empty reason.
 */
#include <updater/update_rules.hpp>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zyk_common/base64.hpp>
#include <zyk_common/posix_file.hpp>
#include <zyk_common/utf8.hpp>

namespace libpallorin::updater {
namespace {

using zyk::ErrorKind;
using zyk::make_error;

// Keeps the error number for callers that compare it and adds the system's wording to the context,
// as in "open /a/b: No such file or directory".
zyk::Error system_error(int err, const std::string& context) {
  return zyk::os_error(err, context + ": " + std::strerror(err));
}

// Strips the six ASCII whitespace characters from both ends. The result points into the caller's
// text, so it has to be used or copied while that text is alive.
std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Where the first invalid UTF-8 sequence starts, as a decoding error.
std::string utf8_error(std::string_view bytes) {
  // Steps over valid sequences until one has length 0; for the bytes 'a', 'b', 0xFF the index is
  // 2. Callers use it only after the validity check has failed.
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = zyk_common::utf8_sequence_length(bytes.substr(at));
    if (n == 0) break;
    at += n;
  }
  return "invalid utf-8 sequence from index " + std::to_string(at);
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// An empty optional means curl could not supply the part, for example because the address has no
// port. A part that is present but empty comes back as an empty string, and allowlist_refusal
// relies on that difference.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out = value ? value : "";
  // The string was allocated by libcurl and has to go back to it, which is why it is copied first.
  curl_free(value);
  return out;
}

}  // namespace

DownloadAddress download_address_for(std::string_view release_page) {
  std::string folder(release_page);
  size_t at = 0;
  // Replaces "tag" wherever it occurs in the text, not only as a path segment.
  while ((at = folder.find("tag", at)) != std::string::npos) {
    folder.replace(at, 3, "download");
    // Skips the eight characters of "download" just written, so the search goes on behind them.
    at += 8;
  }
  auto slash = folder.rfind('/');
  // Without a slash the whole text is taken as the version.
  std::string version = slash == std::string::npos ? folder : folder.substr(slash + 1);
  return {folder + "/pallorin-" + version + "-x86_64.dmg", version};
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 4 keeps the NUL byte in the set; built from the bare literal, the view
  // would end before it.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Returns an empty string for an accepted address and otherwise the reason for refusing it. The
// raw text and curl's parsed parts are both checked, so an address that reads differently to the
// two is refused.
std::string allowlist_refusal(std::string_view address, std::string_view release_host) {
  if (release_host.empty()) return "no download host is configured";
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return "out of memory";
  std::string text(address);
  // c_str() would end at the NUL, and the parser would then judge a shorter address than the one
  // passed in.
  if (text.find('\0') != std::string::npos) return "the address holds a NUL byte";
  CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (parsed != CURLUE_OK) return curl_url_strerror(parsed);
  // The slash after the host is part of the prefix; without it, a host such as
  // releases.test.example would also match releases.test.
  const std::string prefix = "https://" + std::string(release_host) + "/";
  if (!text.starts_with(prefix)) return "the address does not begin with " + prefix;
  if (url_part(url.get(), CURLUPART_SCHEME) != "https") return "the scheme is not https";
  if (url_part(url.get(), CURLUPART_HOST) != release_host) return "the host is not the download host";
  if (auto user = url_part(url.get(), CURLUPART_USER); user && !user->empty())
    return "the address names a user";
  if (url_part(url.get(), CURLUPART_PASSWORD)) return "the address holds a password";
  // curl reports a port only when the address spells one out, so even an explicit :443 is refused.
  if (url_part(url.get(), CURLUPART_PORT)) return "the address names a port";
  // The raw search also catches a bare trailing "?", whether or not the parser reports an empty
  // query. The fragment check does the same for "#".
  if (url_part(url.get(), CURLUPART_QUERY) || text.find('?') != std::string::npos)
    return "the address has a query";
  if (url_part(url.get(), CURLUPART_FRAGMENT) || text.find('#') != std::string::npos) {
    return "the address has a fragment";
  }
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!path || !path->starts_with("/")) return "the path does not begin with /";
  // The address is fetched as written: a path the parser had to normalise
  // (dot segments) is not the path that was checked.
  if (text.substr(prefix.size() - 1) != *path) return "the path is not in its normal form";
  std::vector<std::string_view> segments;
  // Drops the leading slash, which would otherwise yield an empty first segment. A doubled or
  // trailing slash still yields an empty segment and so changes the count or fails a later check.
  std::string_view rest = std::string_view(*path).substr(1);
  for (;;) {
    auto slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Has to come before the segments are indexed. The six are pallorin, pallorin, releases,
  // download, the tag and the file name.
  if (segments.size() != 6) return "the path does not have six segments";
  if (segments[0] != "pallorin" || segments[1] != "pallorin" || segments[2] != "releases" ||
      segments[3] != "download") {
    return "the path is not a release download";
  }
  if (segments[4].empty()) return "the release tag is empty";
  if (!is_safe_file_name(segments[5])) return "the file name is not a plain file name";
  return "";
}

// Places the image directly in temp_folder under the last segment of its address, for instance
// temp_folder/pallorin-1.2.3-x86_64.dmg. The allowlist check has already ensured that a slash
// exists and that the name is neither empty, "." nor "..", so the path cannot leave the folder.
std::optional<std::string> validated_download_path(std::string_view address, std::string_view release_host,
                                                   std::string_view temp_folder) {
  if (!allowlist_refusal(address, release_host).empty()) return std::nullopt;
  std::string_view name = address.substr(address.rfind('/') + 1);
  return std::string(temp_folder) + "/" + std::string(name);
}

// Checks a detached Ed25519 signature over the image's entire content. The key and the signature's
// size are settled before the image is opened, so bad input is turned down without reading a large
// file.
zyk::Result<void> verify_image_signature(const std::string& image_path, const std::string& signature_path,
                                         std::string_view public_key_base64) {
  auto key = zyk_common::base64_decode(public_key_base64);
  if (public_key_base64.empty() || !key || key->size() != crypto_sign_PUBLICKEYBYTES) {
    return make_error(ErrorKind::InvalidInput, "release signing key is not Base64 of 32 bytes");
  }
  // The limit is one byte above the valid size, so an overlong file cannot be cut down to a length
  // that looks right.
  auto signature = zyk_common::read_file_bounded(signature_path, kSignatureSize + 1);
  if (!signature.ok()) return signature.error();
  if (signature->size() != kSignatureSize) {
    return make_error(ErrorKind::InvalidData, "signature is " + std::to_string(signature->size()) +
                                                  " bytes, not " + std::to_string(kSignatureSize));
  }
  // O_NOFOLLOW refuses a symlink as the last component. The type and size are then taken from the
  // open descriptor, so they describe the same file that gets mapped.
  zyk_common::UniqueFd fd(::open(image_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return system_error(errno, "open " + image_path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno, "stat " + image_path);
  if (!S_ISREG(st.st_mode)) return make_error(ErrorKind::InvalidData, image_path + " is not a regular file");
  // sodium_init returns 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) return make_error(ErrorKind::Other, "libsodium cannot be initialised");
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data());
  int verified = -1;
  // mmap rejects a length of 0, so an empty image is verified without a mapping.
  if (st.st_size == 0) {
    verified = crypto_sign_verify_detached(sig, nullptr, 0, key->data());
  } else {
    size_t size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED) return system_error(errno, "map " + image_path);
    ::madvise(map, size, MADV_SEQUENTIAL);
    verified = crypto_sign_verify_detached(sig, static_cast<const unsigned char*>(map), size, key->data());
    ::munmap(map, size);
  }
  if (verified != 0) return make_error(ErrorKind::InvalidData, "signature does not verify");
  return {};
}

namespace {

// Resolves links and dot segments through realpath, which needs the path to exist; a dangling link
// therefore ends in an error. The buffer comes from malloc and is freed after copying.
zyk::Result<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return system_error(errno, "resolve " + path);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Both paths have to be canonical. The separator check keeps /a/X.framework2 from counting as
// inside /a/X.framework, although it starts with the same text.
bool inside(const std::string& target, const std::string& root) {
  if (target == root) return true;
  if (root == "/") return true;
  return target.size() > root.size() && target.starts_with(root) && target[root.size()] == '/';
}

// Walks the tree depth first and returns at the first violation. lstat looks at links themselves,
// so they are judged as leaves and never descended into. Without a framework_root a link is
// refused; with one, its resolved target has to lie inside the resolved root.
zyk::Result<void> validate_tree(const std::string& path, const std::optional<std::string>& framework_root,
                                int depth, int max_depth) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return system_error(errno, "stat " + path);
  if (S_ISDIR(st.st_mode)) {
    // Applies to folders only. With max_depth 1 the top folder at depth 0 is read and its files
    // pass, but a subfolder at depth 1 is refused. The limit also bounds the recursion and the
    // folder handles held open at once.
    if (depth >= max_depth) {
      return make_error(ErrorKind::InvalidData, "[root-update] update bundle nested too deeply: " + path);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return system_error(errno, "read folder " + path);
    for (;;) {
      // readdir returns null both at the end and on an error; only errno, cleared beforehand,
      // tells them apart.
      errno = 0;
      dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) return system_error(errno, "read folder " + path);
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + std::string(name);
      if (!zyk_common::is_valid_utf8(name)) {
        return make_error(ErrorKind::InvalidData, "[root-update] file name in update bundle is not UTF-8: " +
                                                      zyk_common::utf8_lossy(child));
      }
      // The innermost .framework takes over as the root: below A.framework/B.framework, links are
      // held to B and no longer to A.
      std::optional<std::string> child_root =
          name.ends_with(".framework") ? std::optional(child) : framework_root;
      auto r = validate_tree(child, child_root, depth + 1, max_depth);
      if (!r.ok()) return r;
    }
    return {};
  }
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) {
    if (!framework_root)
      return make_error(ErrorKind::InvalidData, "[root-update] symlink in update bundle: " + path);
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return system_error(errno, "read link " + path);
    // readlink writes no terminating NUL, so the returned count sets the length.
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the folder that holds the link, not from the working
    // directory. For /x/A.framework/A pointing to Versions/A, the path to resolve is
    // /x/A.framework/Versions/A.
    if (!target.starts_with("/")) {
      auto slash = path.rfind('/');
      std::string parent = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
      target = parent + "/" + target;
    }
    auto resolved = canonical(target);
    if (!resolved.ok()) return resolved.error();
    // The root is resolved as well, since a link higher up in its path would otherwise make the
    // prefix comparison fail for good targets.
    auto root = canonical(*framework_root);
    if (!root.ok()) return root.error();
    if (!inside(*resolved, *root)) {
      return make_error(ErrorKind::InvalidData, "[root-update] symlink outside framework: " + path);
    }
    return {};
  }
  // Sockets, pipes and device nodes end up here.
  return make_error(ErrorKind::InvalidData, "[root-update] unsupported file in update bundle: " + path);
}

}  // namespace

// The .framework rule looks at names of entries found during the walk, not at path itself. A
// caller that starts inside a framework has to pass its root.
zyk::Result<void> validate_bundle_tree(const std::string& path,
                                       const std::optional<std::string>& framework_root, int max_depth) {
  return validate_tree(path, framework_root, 0, max_depth);
}

// Accepts decimal digits with surrounding whitespace and at most one leading plus: "+501\n" gives
// 501, while "", "-1" and "4294967296" give nothing.
std::optional<uint32_t> read_uid_text(std::string_view text) {
  std::string lossy = zyk_common::utf8_lossy(text);
  std::string_view t = trim(lossy);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps value small enough that the next multiplication by ten cannot
    // overflow 64 bits.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Takes the first field of each non-blank line: "root console\n\nguest ttys000\n" gives root and
// guest. Order is kept, and a user with several sessions appears once per session.
std::vector<std::string> who_user_names(std::string_view output) {
  std::string text = zyk_common::utf8_lossy(output);
  std::vector<std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;
    // A line with a single word has no separator, and the substr call then takes all of it.
    auto end = line.find_first_of(" \t\r\f\v");
    names.emplace_back(line.substr(0, end));
  }
  return names;
}

// Looks at the exit status first, since the output of a failed run says nothing. The text has to
// be valid UTF-8 as it stands, because replacing bad bytes would name a different folder.
zyk::Result<std::string> download_folder_from_mktemp(bool exited_ok, std::string_view output,
                                                     std::string_view error_output) {
  if (!exited_ok) {
    return make_error(ErrorKind::Other, "[root-update] Failed to create private download directory: " +
                                            std::string(trim(zyk_common::utf8_lossy(error_output))));
  }
  if (!zyk_common::is_valid_utf8(output)) {
    return make_error(ErrorKind::InvalidData, "[root-update] mktemp output error: " + utf8_error(output));
  }
  std::string_view folder = trim(output);
  if (folder.empty())
    return make_error(ErrorKind::InvalidData, "[root-update] mktemp returned an empty download directory");
  return std::string(folder);
}

// Receives no exit status, so a failed mktemp can only be noticed here by its empty output.
zyk::Result<std::string> staging_folder_from_mktemp(std::string_view output) {
  if (!zyk_common::is_valid_utf8(output)) {
    return make_error(ErrorKind::InvalidData, "[root-update] mktemp output error: " + utf8_error(output));
  }
  std::string_view folder = trim(output);
  if (folder.empty()) return make_error(ErrorKind::Other, "[root-update] Failed to create temp directory");
  return std::string(folder);
}

// A failed run and an empty answer give the same message, since neither yields a folder to mount
// on.
zyk::Result<std::string> mount_folder_from_mktemp(bool exited_ok, std::string_view output) {
  if (!exited_ok) return make_error(ErrorKind::Other, "Failed to create a private DMG mount directory");
  if (!zyk_common::is_valid_utf8(output)) {
    return make_error(ErrorKind::InvalidData, "Invalid DMG mount directory: " + utf8_error(output));
  }
  std::string_view folder = trim(output);
  if (folder.empty()) return make_error(ErrorKind::Other, "Failed to create a private DMG mount directory");
  return std::string(folder);
}

// Compares the trimmed output with expected as exact text, without ordering versions: "1.2.3\n"
// matches 1.2.3, but "1.2.30" and "1.2" do not. Only the output is trimmed, so expected has to
// arrive without whitespace.
zyk::Result<void> check_staged_version(bool exited_ok, std::string_view output, std::string_view error_output,
                                       std::string_view expected) {
  if (!exited_ok) {
    return make_error(ErrorKind::Other, "[root-update] failed to read staged bundle version: " +
                                            std::string(trim(zyk_common::utf8_lossy(error_output))));
  }
  if (!zyk_common::is_valid_utf8(output)) {
    return make_error(ErrorKind::InvalidData,
                      "[root-update] staged bundle version is not UTF-8: " + utf8_error(output));
  }
  std::string_view found = trim(output);
  if (found.empty())
    return make_error(ErrorKind::InvalidData, "[root-update] staged bundle version is empty");
  if (found != expected) {
    return make_error(ErrorKind::InvalidData, "[root-update] staged bundle version mismatch: expected " +
                                                  std::string(expected) + ", found " + std::string(found));
  }
  return {};
}

// Spells out the ASCII ranges so that the locale plays no part. Spaces, quotes, slashes and bytes
// outside ASCII are refused, as is an empty name.
bool is_safe_app_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace libpallorin::updater
