// A scripted DirectSound for tests: every call is logged with its arguments and
// whether the host lock was held; results are scripted per method; buffers have
// real memory behind Lock and a play cursor the test sets; reference counts are
// kept so a test can check that every interface the provider made is released once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dsound/scripted/call_log.h"
#include "platform/dsound_api.h"

namespace scripted {

class Device;

// Results the test scripts for the next calls of one method; DS_OK once used up.
class Script {
 public:
  void push(const std::string& method, std::vector<HRESULT> results);
  HRESULT next(const std::string& method);
  // Takes the next scripted result, if there is one.
  bool take(const std::string& method, HRESULT& out);

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<HRESULT>> results_;
};

class Object {
 public:
  Object(Device& device, std::string kind, std::string name, bool made_by_provider);
  virtual ~Object() = default;
  const std::string& name() const { return name_; }
  int refs() const { return refs_; }
  int releases() const { return releases_; }
  bool made_by_provider() const { return made_by_provider_; }
  Script& script() { return script_; }
  // The host has let go of this object (closed its output): any later call on it
  // is a fault, recorded by the device.
  void let_go() { let_go_ = true; }

 protected:
  void log(const std::string& method, std::vector<double> args = {});
  // The object's own script first, then the device's script for its kind
  // ("Buffer.Lock", "Buffer3D.SetPosition", "Primary.QueryInterface", ...).
  HRESULT result(const std::string& method);
  ULONG add_ref();
  ULONG release();
  Device& device_;

 private:
  std::string kind_;
  std::string name_;
  bool made_by_provider_;
  std::atomic<int> refs_{1};
  std::atomic<int> releases_{0};
  std::atomic<bool> let_go_{false};
  Script script_;
};

class Listener final : public IDirectSound3DListener, public Object {
 public:
  Listener(Device& d, std::string name) : Object(d, "Listener", std::move(name), true) {}
  virtual ~Listener() = default;
  HRESULT QueryInterface(REFIID, void**) override;
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override;
  HRESULT CommitDeferredSettings() override;
  HRESULT SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty,
                         D3DVALUE tz, DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
};

class Buffer3D final : public IDirectSound3DBuffer, public Object {
 public:
  Buffer3D(Device& d, std::string name) : Object(d, "Buffer3D", std::move(name), true) {}
  virtual ~Buffer3D() = default;
  HRESULT QueryInterface(REFIID, void**) override;
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override;
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT SetMaxDistance(D3DVALUE d, DWORD apply) override;
  HRESULT SetMinDistance(D3DVALUE d, DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
};

class Buffer final : public IDirectSoundBuffer, public Object {
 public:
  Buffer(Device& d, std::string name, const DSBUFFERDESC& desc, bool made_by_provider);
  virtual ~Buffer() = default;
  HRESULT QueryInterface(REFIID, void**) override;
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override;
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
               DWORD flags) override;
  HRESULT Play(DWORD r1, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override;
  HRESULT Restore() override;

  // What the provider asked for at creation.
  const DSBUFFERDESC& desc() const { return desc_; }
  const WAVEFORMATEX& format() const { return format_; }
  bool has_format() const { return has_format_; }

  std::vector<uint8_t>& memory() { return memory_; }
  void set_play_cursor(DWORD c) { play_cursor_ = c; }
  DWORD play_cursor() const { return play_cursor_; }
  bool playing() const { return playing_; }
  bool looping() const { return looping_; }
  LONG volume() const { return volume_; }
  DWORD frequency() const { return frequency_; }
  // The next successful Lock reports a first region of this many bytes instead.
  void short_lock_next(DWORD first_bytes) { short_lock_ = first_bytes; }
  int outstanding_locks() const { return outstanding_locks_; }
  Buffer3D* buffer3d() const { return buffer3d_; }

 private:
  DSBUFFERDESC desc_;
  WAVEFORMATEX format_{};
  bool has_format_ = false;
  std::vector<uint8_t> memory_;
  std::atomic<DWORD> play_cursor_{0};
  std::atomic<bool> playing_{false};
  bool looping_ = false;
  LONG volume_ = 0;
  DWORD frequency_ = 0;
  long short_lock_ = -1;
  int outstanding_locks_ = 0;
  Buffer3D* buffer3d_ = nullptr;
};

class DirectSound final : public IDirectSound, public Object {
 public:
  explicit DirectSound(Device& d) : Object(d, "DirectSound", "ds", false) {}
  virtual ~DirectSound() = default;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                            IUnknown* outer) override;
  HRESULT SetCooperativeLevel(HWND, DWORD level) override;
  HRESULT GetSpeakerConfig(LPDWORD config) override;
  HRESULT SetSpeakerConfig(DWORD config) override;
  DWORD speaker_config() const { return speaker_config_; }

 private:
  DWORD speaker_config_ = 0;
};

// Owns every object, host-owned and provider-made, for the whole test.
class Device {
 public:
  Device();
  DirectSound* direct_sound() { return ds_; }
  Buffer* primary() { return primary_; }

  // Buffers the provider made, in creation order (not the primary).
  std::vector<Buffer*> buffers();
  Buffer* last_buffer();
  Listener* listener();  // the last listener made, or null
  // Provider-made objects whose reference count is not back at exactly zero.
  std::vector<std::string> unbalanced() const;

  // The host closes its output: its DirectSound object and primary buffer are gone,
  // and every later call on them is a fault.
  void host_lets_go();
  // Calls made on objects after the host let go of them, as "object.Method".
  std::vector<std::string> faults() const;
  void note_fault(const std::string& call);

  // Results for calls on any object of a kind, keyed "Kind.Method"; an object's
  // own script takes precedence.
  Script& script() { return script_; }

  // Called by GetCurrentPosition before it answers: lets a test move the cursor.
  std::function<void(Buffer&)> on_get_position;

  // Internal.
  template <class T, class... A>
  T* make(A&&... a) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    auto p = std::make_unique<T>(*this, std::forward<A>(a)...);
    T* raw = p.get();
    objects_.push_back(std::move(p));
    return raw;
  }
  std::string next_name(const std::string& kind);

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::map<std::string, int> counters_;
  Script script_;
  std::vector<std::string> faults_;
  DirectSound* ds_ = nullptr;
  Buffer* primary_ = nullptr;
};

}  // namespace scripted
