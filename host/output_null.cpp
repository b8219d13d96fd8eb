// The device that plays to nothing: a thread of its own renders a period at a time
// on the system clock, as a sound card would take it, and drops the audio. Chosen by
// name ("null"), and taken over by a device that went away, so that what plays runs
// on to its end and its callbacks.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/device_output.h"

namespace host {
namespace {
constexpr uint32_t kPeriodMs = 10;

class NullDevice final : public Device {
 public:
  explicit NullDevice(DeviceFormat format) : format_(std::move(format)) {}
  ~NullDevice() override {
    {
      const std::lock_guard<std::mutex> hold(m_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  const DeviceFormat& format() const override { return format_; }
  bool start(DeviceRender* render, std::string*) override {
    if (thread_.joinable()) return true;
    thread_ = std::thread([this, render] { run(*render); });
    return true;
  }

 private:
  void run(DeviceRender& render) {
    using Clock = std::chrono::steady_clock;
    const uint32_t period = format_.rate * kPeriodMs / 1000;
    std::vector<float> out(size_t(period) * format_.channels);
    const Clock::time_point t0 = Clock::now();
    uint64_t done = 0;
    std::unique_lock<std::mutex> hold(m_);
    while (!stop_) {
      // Up to the first period past the clock, a period at a time: a late wake-up
      // catches up, as a device's buffer would be refilled.
      const auto due = static_cast<uint64_t>(
          std::chrono::duration<double>(Clock::now() - t0).count() * format_.rate);
      hold.unlock();
      while (done <= due) {
        render.render(out.data(), period);
        done += period;
      }
      hold.lock();
      const auto next = t0 + std::chrono::microseconds(done * 1000000 / format_.rate);
      wake_.wait_until(hold, next, [this] { return stop_; });
    }
  }

  const DeviceFormat format_;
  std::mutex m_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
}  // namespace

std::unique_ptr<Device> open_null_device(const DeviceRequest& request, uint32_t rate,
                                         const std::string& description) {
  DeviceFormat f;
  f.name = "null";
  f.description = description;
  f.rate = rate;
  f.channels = request.channels != 0 ? request.channels : 2;
  static const char* const kMaps[] = {
      "",
      "mono",
      "front-left,front-right",
      "",
      "front-left,front-right,rear-left,rear-right",
      "",
      "front-left,front-right,front-center,lfe,side-left,side-right",
      "",
      "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right"};
  f.map = f.channels <= 8 ? kMaps[f.channels] : "";
  return std::make_unique<NullDevice>(std::move(f));
}

}  // namespace host
