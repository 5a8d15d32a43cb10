/*
 * Runs command-line tools as child processes and collects what they print, for tests that derive
 * from the fixture. SetUp makes the scratch folder on which the other methods build their paths,
 * and TearDown removes it with its contents. Both ways of running send standard output to a dot
 * file there and read it back once the program has ended; standard error goes to a second file or
 * through a pseudo-terminal. Listing leaves those two files out, so a test sees its own files and
 * the tool's.
 */
#include "support/tool_runner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/tiff_builder.h"
#include "tiffio.h"

namespace varnex_test {

namespace {
const char kOut[] = ".stdout", kErr[] = ".stderr";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Nothing is expanded inside single quotes. A quote in the text closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string DirectoryReport(TIFF* tif) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (f == nullptr) return "";
  TIFFPrintDirectory(tif, f, 0);
  // buf and len are valid only once the stream is flushed or closed, so the string is built after
  // this.
  fclose(f);
  std::string report(buf, len);
  free(buf);
  return report;
}

size_t CountOf(const std::string& s, const std::string& what) {
  size_t n = 0;
  // Stepping by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

void ToolTest::SetUp() {
  // Reading the tools' files in the test itself should not fill the log with warnings.
  warnings_ = TIFFSetWarningHandler(nullptr);
  char tmpl[] = "/tmp/varnex-tool-test-XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable array. On failure dir_ stays empty and
  // TearDown deletes nothing.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
}

void ToolTest::TearDown() {
  TIFFSetWarningHandler(warnings_);
  if (!dir_.empty()) system(("rm -rf " + ShellQuote(dir_)).c_str());
}

std::string ToolTest::Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string p = Path(name);
  EXPECT_TRUE(WriteFile(p, bytes));
  return p;
}

ToolRun ToolTest::Run(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = ShellQuote(program);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  const std::string out = Path(kOut), err = Path(kErr);
  cmd += " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
  ToolRun r;
  const int rc = system(cmd.c_str());
  if (rc != -1 && WIFEXITED(rc)) r.status = WEXITSTATUS(rc);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

ToolRun ToolTest::RunOnTerminal(const std::string& program, const std::vector<std::string>& args) {
  ToolRun r;
  // The parent keeps the master side; the child's standard error is the slave.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  const char* slave =
      master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  EXPECT_NE(slave, nullptr) << "no pseudo-terminal";
  if (slave == nullptr) {
    if (master >= 0) close(master);
    return r;
  }
  // ptsname may return a static buffer, so the name is copied before it is used.
  const std::string out = Path(kOut), slave_name = slave;
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int tty = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    // 127 is also the shell's status for a command it cannot find. _exit keeps the child from
    // flushing stdio buffers copied from the parent.
    if (tty < 0 || o < 0 || in < 0 || dup2(tty, 2) < 0 || dup2(o, 1) < 0 || dup2(in, 0) < 0)
      _exit(127);
    close(master);
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  // Read until the last holder of the slave side has gone (EIO on Linux).
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.err.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  int status = 0;
  // The wait comes after the reading: a child that fills the terminal's buffer blocks until
  // someone reads it, so waiting first could hang.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  r.out = Slurp(out);
  return r;
}

std::vector<std::string> ToolTest::Listing() const {
  std::vector<std::string> names;
  DIR* d = opendir(dir_.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != kOut && n != kErr) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnex_test
