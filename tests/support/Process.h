#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quellmark::test {

// A program started by a test, its standard output on a pipe the test reads.
class ChildProcess {
 public:
  // Starts args[0] with the arguments that follow, in `dir` when it is not empty; with
  // `with_stderr`, its standard error goes into the same pipe as its standard output; with
  // `with_stdin`, its standard input is a pipe the test writes to (Write), else it inherits the
  // test's.
  explicit ChildProcess(const std::vector<std::string>& args, const std::string& dir = "",
                        bool with_stderr = false, bool with_stdin = false) {
    int out[2];
    if (::pipe(out) != 0) return;
    int in[2] = {-1, -1};
    if (with_stdin && ::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (with_stderr) ::dup2(out[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      if (with_stdin) {
        ::dup2(in[0], STDIN_FILENO);
        ::close(in[0]);
        ::close(in[1]);
      }
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    if (with_stdin) {
      ::close(in[0]);
      in_ = in[1];
    }
  }
  ~ChildProcess() {
    CloseInput();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 && out_ >= 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const { ::kill(pid_, sig); }

  // One line of the child's output without its line end; empty at the end of the output.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // One line of the child's output without its line end; false at the end of the output.
  bool ReadLine(std::string& line) {
    line.clear();
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(out_, &c, 1)) == 1 && c != '\n') line += c;
    return n == 1 || !line.empty();
  }
  // Reads the child's output a line at a time into `said` (each line with its end) until a line
  // begins with `prefix`: true; false at the end of the output.
  bool ReadUntil(const std::string& prefix, std::string& said) {
    for (;;) {
      std::string line;
      char c = 0;
      ssize_t n = 0;
      while ((n = ::read(out_, &c, 1)) == 1 && c != '\n') line += c;
      said += line + "\n";
      if (line.rfind(prefix, 0) == 0) return true;
      if (n != 1) return false;
    }
  }
  // Types `text` into the child's standard input (with_stdin); false when it could not.
  bool Write(const std::string& text) {
    // A child that has ended closes the pipe: a failed write, not the end of the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
      const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return in_ >= 0;
  }
  // Ends the child's standard input.
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Everything the child writes until it closes its output.
  std::string ReadAll() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;)
      all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  // Whether the child has ended, without waiting for it.
  bool Ended() {
    if (!waited_ && ::wait4(pid_, &status_, WNOHANG, &usage_) == pid_) waited_ = true;
    return waited_;
  }
  // The wait status of the child.
  int Wait() {
    if (!waited_) {
      ::wait4(pid_, &status_, 0, &usage_);
      waited_ = true;
    }
    return status_;
  }
  // Processor time the child used, user and system together, once it has been waited for.
  double CpuSeconds() const {
    return double(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           double(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int status_ = 0;
  bool waited_ = false;
  rusage usage_{};
};

}  // namespace quellmark::test
