// Replays fuzz inputs without libFuzzer: runs one target over every file named on the
// command line (directories are read recursively), and checks that the library's peak
// heap use for each input stays within a bound that follows the bytes that exist.
//
//   fuzz_replay_dir  [--bound-mb N] [-v] FILE_OR_DIR...
//
// Peak memory is counted by wrapping malloc/calloc/realloc/free at link time
// (-Wl,--wrap=...), so every allocation made by the library's objects, which are linked
// statically into this program, passes through the counters below. Exit status 0 when
// every input ran and stayed within the bound, 1 otherwise; a crash or sanitizer finding
// ends the program with the sanitizer's report.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_targets.h"

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void __real_free(void*);
}

namespace {

// Each block carries its size in a header so that free() and realloc() can account for it.
constexpr size_t kHeader = 16;
size_t g_live = 0;
size_t g_peak = 0;

void Account(size_t add, size_t sub) {
  g_live = g_live + add - sub;
  if (g_live > g_peak) g_peak = g_live;
}

void* Tag(void* raw, size_t n) {
  if (!raw) return nullptr;
  std::memcpy(raw, &n, sizeof n);
  Account(n, 0);
  return static_cast<char*>(raw) + kHeader;
}

size_t SizeOf(void* p) {
  size_t n;
  std::memcpy(&n, static_cast<char*>(p) - kHeader, sizeof n);
  return n;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t n) {
  if (n > SIZE_MAX - kHeader) return nullptr;
  return Tag(__real_malloc(n + kHeader), n);
}

void* __wrap_calloc(size_t count, size_t n) {
  if (n != 0 && count > (SIZE_MAX - kHeader) / n) return nullptr;
  size_t total = count * n;
  return Tag(__real_calloc(1, total + kHeader), total);
}

void* __wrap_realloc(void* p, size_t n) {
  if (!p) return __wrap_malloc(n);
  if (n > SIZE_MAX - kHeader) return nullptr;
  size_t old = SizeOf(p);
  void* raw = __real_realloc(static_cast<char*>(p) - kHeader, n + kHeader);
  if (!raw) return nullptr;
  std::memcpy(raw, &n, sizeof n);
  Account(n, old);
  return static_cast<char*>(raw) + kHeader;
}

void __wrap_free(void* p) {
  if (!p) return;
  Account(0, SizeOf(p));
  __real_free(static_cast<char*>(p) - kHeader);
}

}  // extern "C"

namespace {

#if defined(VARNEX_FUZZ_TARGET_DATA)
void RunTarget(const uint8_t* d, size_t n) { varnex_fuzz::ReadImageData(d, n); }
#elif defined(VARNEX_FUZZ_TARGET_RGBA)
void RunTarget(const uint8_t* d, size_t n) { varnex_fuzz::RenderImages(d, n); }
#elif defined(VARNEX_FUZZ_TARGET_CCITT)
void RunTarget(const uint8_t* d, size_t n) { varnex_fuzz::DecodeFax(d, n); }
#elif defined(VARNEX_FUZZ_TARGET_ROUNDTRIP)
void RunTarget(const uint8_t* d, size_t n) { varnex_fuzz::RoundTrip(d, n); }
#else
void RunTarget(const uint8_t* d, size_t n) { varnex_fuzz::WalkDirectories(d, n); }
#endif

void Collect(const std::string& path, std::vector<std::string>* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "%s: cannot stat\n", path.c_str());
    std::exit(1);
  }
  if (!S_ISDIR(st.st_mode)) {
    out->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) Collect(path + "/" + name, out);
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Allowed peak: a multiple of the file's size, the largest buffer the target itself
  // asked for (twice: the library may hold a raw copy of the same strip), and a fixed
  // allowance for the tables every open handle sets up.
  uint64_t slack_mb = 32;
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--bound-mb") && i + 1 < argc) {
      slack_mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "-v")) {
      verbose = true;
    } else {
      Collect(argv[i], &files);
    }
  }
  int failures = 0;
  for (const std::string& path : files) {
    std::vector<uint8_t> bytes;
    if (!ReadAll(path, &bytes)) {
      std::fprintf(stderr, "%s: cannot read\n", path.c_str());
      failures++;
      continue;
    }
    g_live = g_peak = 0;
    varnex_fuzz::g_largest_buffer = 0;
    RunTarget(bytes.data(), bytes.size());
    const uint64_t bound = 8 * bytes.size() + 2 * varnex_fuzz::g_largest_buffer + (slack_mb << 20);
    const bool ok = g_peak <= bound && g_live == 0;
    if (verbose || !ok)
      std::fprintf(ok ? stdout : stderr, "%s: %zu bytes, peak %zu, bound %llu, leaked %zu%s\n",
                   path.c_str(), bytes.size(), g_peak, static_cast<unsigned long long>(bound),
                   g_live, ok ? "" : "  FAIL");
    if (!ok) failures++;
  }
  std::printf("%zu inputs, %d over the memory bound or leaking\n", files.size(), failures);
  return failures ? 1 : 0;
}
