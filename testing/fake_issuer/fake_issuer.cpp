/*
 * Gives tunnel tests real SSH parts on loopback: ssh-keygen runs as a child process to make keys
 * and sign certificates, an HTTP handler signs the public key it is posted, and sshd and an echo
 * listener take the connections. The CA comes first, because the issuer signs with its private key
 * while sshd is configured to trust its public one. The issuer's plan, forced status and request
 * record are shared with the server's threads under one mutex. Stop ends the threads or processes
 * that still use an object, so the destructors call it before the members go away.
 */
#include "testing/fake_issuer/fake_issuer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/format.h"
#include "core/utf8.h"
#include "testing/process/process.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

namespace {

// Returns the child's pid, or -1 when fork fails. The argument array is built before fork because
// another thread may hold the allocator's lock at that moment, and the child could then hang on
// its first allocation. The parent-death signal follows the thread that forked, so a child started
// from a short-lived thread dies with that thread.
pid_t spawn(const std::vector<std::string>& argv, bool quiet, bool ownGroup) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets Sshd::Stop signal the group without hitting the test.
    if (ownGroup) setpgid(0, 0);
    // A test that dies without its teardown must not leave the child running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (quiet) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execv(args[0], args.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers inherited from the
    // test, and RunQuiet returns the 127.
    _exit(127);
  }
  return pid;
}

// A file that can't be opened reads as an empty string; processTree relies on this when a process
// ends during its scan.
std::string readText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

int RunQuiet(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, true, false);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status and gives -1, the same as a failed fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// dir has to exist and must not hold a key of this name yet: ssh-keygen asks before overwriting,
// reads end of file from /dev/null and fails.
core::Result<SshCA> SshCA::Create(const fs::path& dir, const std::string& name) {
  SshCA ca;
  ca.dir_ = dir;
  ca.key_ = dir / name;
  ca.pub_ = dir / (name + ".pub");
  if (RunQuiet({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f",
                ca.key_.string()}) != 0) {
    return core::Error::New("ssh-keygen could not make the CA key");
  }
  return ca;
}

core::Result<std::string> SshCA::Sign(const std::string& publicKeyLine,
                                      const std::string& principal,
                                      const std::string& validity) const {
  // HTTP handlers can sign at the same time, so an atomic number gives each call its own files.
  static std::atomic<int> seq{0};
  fs::path pub = dir_ / core::Format("user-%d.pub", seq.fetch_add(1));
  {
    // The inner scope flushes and closes the file before ssh-keygen reads it.
    std::ofstream out(pub);
    out << publicKeyLine;
  }
  // ssh-keygen names the certificate after its input: user-3.pub gives user-3-cert.pub.
  fs::path cert = pub;
  cert.replace_filename(pub.stem().string() + "-cert.pub");
  if (RunQuiet({"/usr/bin/ssh-keygen", "-q", "-s", key_.string(), "-I", "tunnel-test", "-n",
                principal, "-V", validity, pub.string()}) != 0) {
    return core::Error::New("ssh-keygen -s failed");
  }
  return readText(cert);
}

// The CA is borrowed and has to outlive the issuer, whose handler signs with it.
FakeIssuer::FakeIssuer(const SshCA* ca, IssuerPlan plan) : ca_(ca), plan_(std::move(plan)) {}
FakeIssuer::~FakeIssuer() { Stop(); }

core::Error FakeIssuer::Start() {
  server_ = std::make_unique<httplib::Server>();
  server_->Post("/issue", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = core::ParseJson(req.body);
    IssuerPlan plan;
    int status;
    {
      // Plan and status are copied under the lock and used after it, so a slow ssh-keygen run
      // doesn't block the setters. A setPlan during signing takes effect from the next request.
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the forced status is applied, so refused requests count too. A body that
      // is not a JSON object leaves no record, and requests() doesn't count it.
      if (body.ok() && body->is_object()) {
        tokens_.push_back(body->value("token", ""));
        keys_.push_back(body->value("public_key", ""));
      }
      plan = plan_;
      status = status_;
    }
    if (status != 0) {
      res.status = status;
      return;
    }
    if (!body.ok() || !body->is_object() ||
        req.get_header_value("Content-Type") != "application/json") {
      res.status = 400;
      return;
    }
    // An empty user signs for root, while the answer below still carries the empty user.
    auto cert = ca_->Sign(body->value("public_key", ""), plan.user.empty() ? "root" : plan.user,
                          plan.validity);
    if (!cert.ok()) {
      res.status = 500;
      return;
    }
    core::Json answer = core::Json::object();
    answer["certificate"] = *cert;
    if (!plan.expiresAt.empty()) answer["expires_at"] = plan.expiresAt;
    answer["connection"] = {
        {"bastion", {{"host", plan.host}, {"port", plan.port}, {"user", plan.user}}},
        {"forwards", plan.forwards}};
    // A client that refuses unknown fields fails on this one.
    answer["extra"] = "ignored";
    res.set_content(core::WriteJsonOrNull(answer), "application/json");
  });
  // Binding here, before the thread starts, makes the port known to url() as soon as Start
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return core::Error::New("fake issuer: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) usleep(1000);
  if (!server_->is_running()) return core::Error::New("fake issuer: server did not start");
  return {};
}

// stop makes listen_after_bind return, which lets the join finish. A second call finds nothing to
// join.
void FakeIssuer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeIssuer::url() const { return core::Format("http://127.0.0.1:%d/issue", port_); }

void FakeIssuer::setPlan(IssuerPlan plan) {
  std::lock_guard<std::mutex> lock(mu_);
  plan_ = std::move(plan);
}
void FakeIssuer::setStatus(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
}
int FakeIssuer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return int(tokens_.size());
}
std::vector<std::string> FakeIssuer::tokens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tokens_;
}
std::vector<std::string> FakeIssuer::publicKeys() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_;
}

Sshd::~Sshd() { Stop(); }

core::Error Sshd::Start(const fs::path& dir, const SshCA& ca) {
  if (access("/usr/sbin/sshd", X_OK) != 0)
    return core::Error::New("/usr/sbin/sshd is not installed");
  // sshd refuses to start without its privilege-separation folder.
  mkdir("/run/sshd", 0755);
  fs::path hostKey = dir / "ssh_host_ed25519_key";
  if (RunQuiet({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", hostKey.string()}) !=
      0) {
    return core::Error::New("ssh-keygen could not make the host key");
  }
  std::string pub = readText(hostKey.string() + ".pub");
  auto fields = std::string(core::TrimSpace(pub));
  // Keeps the first two fields. In "ssh-ed25519 AAAA me@host" the first space is at 11, the search
  // resumes at 12 and the cut falls before the comment; without a comment sp2 is npos and the
  // whole line stays.
  size_t sp2 = fields.find(' ', fields.find(' ') + 1);
  hostKey_ = fields.substr(0, sp2);
  fs::path config = dir / "sshd_config";
  {
    std::ofstream out(config);
    // With no authorized-keys file and public keys as the one method, a login needs a certificate
    // from this CA. StrictModes is off because sshd would otherwise check the owner and mode of
    // files in the test's folder. The port is left to the command line, as it changes per attempt.
    out << "ListenAddress 127.0.0.1\n"
        << "HostKey " << hostKey.string() << "\n"
        << "PidFile " << (dir / "sshd.pid").string() << "\n"
        << "TrustedUserCAKeys " << ca.publicKeyPath().string() << "\n"
        << "AuthorizedKeysFile none\n"
        << "AuthenticationMethods publickey\n"
        << "PubkeyAuthentication yes\n"
        << "PasswordAuthentication no\n"
        << "KbdInteractiveAuthentication no\n"
        << "AllowTcpForwarding yes\n"
        << "PermitRootLogin yes\n"
        << "StrictModes no\n"
        << "UsePAM no\n"
        << "LogLevel ERROR\n";
  }
  // The port is picked before sshd binds it, so another process can take it in between; a new
  // attempt picks a new one. With 10 seconds each, a failing start can take about 30.
  for (int attempt = 0; attempt < 3; attempt++) {
    port_ = FreePort();
    pid_ = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", config.string(), "-p", std::to_string(port_)},
                 true, true);
    if (pid_ < 0) return core::Error::New("cannot fork sshd");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // An sshd that exited is reaped here, and pid_ becomes -1 so that the Stop below doesn't
      // signal a pid the system may have reused.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (canConnect(port_)) return {};
      usleep(20000);
    }
    Stop();
  }
  return core::Error::New("sshd did not start (exited or never listened)");
}

namespace {

// The process and all its descendants, found through /proc before any is killed (orphans would
// be handed to init and lost). sshd's per-connection children leave its process group.
std::vector<pid_t> processTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readText(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or ")", so parsing starts
    // after the last one: "42 (a) b) S 7" leaves "S 7", which is state S and parent 7.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    all.emplace_back(pid_t(std::stol(name)), parent);
  }
  std::vector<pid_t> tree = {root};
  // The list grows while it is walked, by index because push_back may move the elements. From root
  // 10 with pairs (11, 10) and (12, 11) it becomes 10, 11, 12.
  for (size_t i = 0; i < tree.size(); i++) {
    for (const auto& [pid, parent] : all) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

}  // namespace

void Sshd::Stop() {
  if (pid_ <= 0) return;
  for (pid_t p : processTree(pid_)) kill(p, SIGKILL);
  // Also reaches group members forked after the /proc scan.
  kill(-pid_, SIGKILL);
  int status = 0;
  // Reaps the killed sshd, so no zombie stays behind.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

EchoServer::~EchoServer() { Stop(); }

core::Error EchoServer::Start() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
    return core::Error::New("echo: cannot listen");
  }
  // Binding to port 0 let the kernel choose; the chosen port is read back here.
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit bounds how long Stop waits for this loop to see stop_.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      accepted_++;
      std::lock_guard<std::mutex> lock(mu_);
      conns_.emplace_back([this, c] {
        char buf[16384];
        for (;;) {
          pollfd p2{c, POLLIN, 0};
          if (poll(&p2, 1, 50) == 0) {
            if (stop_) break;
            continue;
          }
          ssize_t n = read(c, buf, sizeof buf);
          // Zero means the peer closed its sending side; errors end the loop as well.
          if (n <= 0) break;
          for (ssize_t off = 0; off < n;) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would end the test. send may take part of the data, hence the loop.
            ssize_t w = send(c, buf + off, size_t(n - off), MSG_NOSIGNAL);
            if (w <= 0) break;
            off += w;
          }
        }
        shutdown(c, SHUT_WR);
        close(c);
      });
    }
  });
  return {};
}

void EchoServer::Stop() {
  stop_ = true;
  // The accept thread is joined first, so no connection thread can be added after the swap below.
  // The listening socket is closed last because that thread polls it.
  if (thread_.joinable()) thread_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    conns.swap(conns_);
  }
  for (auto& t : conns) t.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace tessaron::testing
