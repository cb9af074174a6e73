// The session's process: a program on a pseudo-terminal, its errors told in the package's own
// values.
#include "core/strings.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"
#include "platform/pty/pty.h"

namespace tessaron::terminalconnector {

namespace {

core::Error Told(const core::Error& err) {
  if (core::Is(err, pty::ErrClosed)) return ErrNotRunning;
  if (core::Is(err, pty::ErrInterruptBusy)) return ErrInputBusy;
  if (core::Is(err, pty::ErrInterruptLate)) return ErrReplay;
  return err;
}

class PtyBackedProcess final : public Process {
 public:
  explicit PtyBackedProcess(std::unique_ptr<pty::PtyProcess> p) : p_(std::move(p)) {}

  core::Error Close() override {
    p_->Close();
    return {};
  }
  core::Error Interrupt() override { return Told(p_->Interrupt()); }
  int64_t PID() const override { return p_->PID(); }
  core::Result<size_t> Read(std::span<char> buffer) override { return p_->Read(buffer); }
  core::Error Resize(uint16_t columns, uint16_t rows) override {
    return Told(p_->Resize(columns, rows));
  }
  core::Result<int64_t> Wait() override { return p_->Wait(); }
  core::Error Write(std::string_view bytes, size_t* written) override {
    return Told(p_->Write(bytes, written));
  }
  bool OutputIncomplete() const override { return p_->OutputIncomplete(); }

 private:
  std::unique_ptr<pty::PtyProcess> p_;
};

}  // namespace

core::Result<std::unique_ptr<Process>> startPtyProcess(const CreateRequest& request) {
  core::Result<std::unique_ptr<pty::PtyProcess>> p =
      pty::PtyProcess::Start({.executable = request.Executable,
                              .args = request.Args,
                              .cwd = request.Cwd,
                              .env = request.Environment,
                              .columns = request.Columns,
                              .rows = request.Rows});
  if (!p.ok()) return p.error();
  return std::unique_ptr<Process>(std::make_unique<PtyBackedProcess>(std::move(*p)));
}

}  // namespace tessaron::terminalconnector
