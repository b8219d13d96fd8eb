/*
 * Answers the DirectSound interfaces from memory. A typical call is logged first, then takes its
 * result from a script, and only then changes the object's state, so a scripted failure still
 * shows in the log but leaves things like volume or play state alone. Objects are created through
 * the device, which keeps them until it is destroyed, so a reference count of zero marks an object
 * as released without freeing it. Names come from per-kind counters and tie log entries to
 * objects.
 */
#include "dsound/scripted/scripted_dsound.h"

#include <algorithm>
#include <cstring>

namespace scripted {

void Script::push(const std::string& method, std::vector<HRESULT> results) {
  std::lock_guard<std::mutex> g(mutex_);
  // Later pushes for the same method queue behind earlier ones, and results are used up in that
  // order.
  auto& q = results_[method];
  q.insert(q.end(), results.begin(), results.end());
}

bool Script::take(const std::string& method, HRESULT& out) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = results_.find(method);
  // Leaves out untouched when nothing is queued, which lets callers preset DS_OK as the default.
  if (it == results_.end() || it->second.empty()) return false;
  out = it->second.front();
  it->second.pop_front();
  return true;
}

HRESULT Script::next(const std::string& method) {
  HRESULT hr = DS_OK;
  take(method, hr);
  return hr;
}

Object::Object(Device& device, std::string kind, std::string name, bool made_by_provider)
    : device_(device), kind_(std::move(kind)), name_(std::move(name)),
      made_by_provider_(made_by_provider) {}

void Object::log(const std::string& method, std::vector<double> args) {
  // The fault is only recorded: the call is still logged and answered as usual, so a test sees
  // both the fault and what followed it.
  if (let_go_) device_.note_fault(name_ + "." + method);
  // The lock state is sampled here, on the calling thread, so log must run inside the call it
  // describes.
  call_log().add(Call{name_, method, std::move(args), "", host_lock_held()});
}

HRESULT Object::result(const std::string& method) {
  HRESULT hr = DS_OK;
  // The object's script is keyed by the bare method, the device's by kind and method. A Lock on
  // buffer1 tries "Lock" in its own script, then "Buffer.Lock" in the device's, then falls back to
  // DS_OK. An object result that is used leaves the device's queue unconsumed.
  if (script_.take(method, hr)) return hr;
  return device_.script().next(kind_ + "." + method);
}

ULONG Object::add_ref() { return static_cast<ULONG>(++refs_); }

// Never deletes the object. The count starts at 1 for the creator, so one Release brings it to 0
// and an extra one to -1, which unbalanced can then report for a provider-made object.
ULONG Object::release() {
  ++releases_;
  log("Release");
  return static_cast<ULONG>(--refs_);
}

// --- listener ----------------------------------------------------------------
HRESULT Listener::QueryInterface(REFIID, void**) { return E_NOINTERFACE; }
// Listener settings live only in the log: no value is stored, and the apply flag is logged as the
// last argument rather than acted on.
ULONG Listener::Release() { return release(); }
HRESULT Listener::CommitDeferredSettings() {
  log("CommitDeferredSettings");
  return result("CommitDeferredSettings");
}
HRESULT Listener::SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx,
                                 D3DVALUE ty, D3DVALUE tz, DWORD apply) {
  log("SetOrientation", {fx, fy, fz, tx, ty, tz, double(apply)});
  return result("SetOrientation");
}
HRESULT Listener::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  log("SetPosition", {x, y, z, double(apply)});
  return result("SetPosition");
}
HRESULT Listener::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  log("SetVelocity", {x, y, z, double(apply)});
  return result("SetVelocity");
}

// --- 3D buffer -----------------------------------------------------------------
HRESULT Buffer3D::QueryInterface(REFIID, void**) { return E_NOINTERFACE; }
ULONG Buffer3D::Release() { return release(); }
HRESULT Buffer3D::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  log("SetConeAngles", {double(inside), double(outside), double(apply)});
  return result("SetConeAngles");
}
HRESULT Buffer3D::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  log("SetConeOrientation", {x, y, z, double(apply)});
  return result("SetConeOrientation");
}
HRESULT Buffer3D::SetConeOutsideVolume(LONG volume, DWORD apply) {
  log("SetConeOutsideVolume", {double(volume), double(apply)});
  return result("SetConeOutsideVolume");
}
HRESULT Buffer3D::SetMaxDistance(D3DVALUE d, DWORD apply) {
  log("SetMaxDistance", {d, double(apply)});
  return result("SetMaxDistance");
}
HRESULT Buffer3D::SetMinDistance(D3DVALUE d, DWORD apply) {
  log("SetMinDistance", {d, double(apply)});
  return result("SetMinDistance");
}
HRESULT Buffer3D::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  log("SetPosition", {x, y, z, double(apply)});
  return result("SetPosition");
}
HRESULT Buffer3D::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  log("SetVelocity", {x, y, z, double(apply)});
  return result("SetVelocity");
}

// --- buffer --------------------------------------------------------------------
Buffer::Buffer(Device& d, std::string name, const DSBUFFERDESC& desc, bool made_by_provider)
    : Object(d, made_by_provider ? "Buffer" : "Primary", std::move(name), made_by_provider),
      desc_(desc) {
  // Only the WAVEFORMATEX itself is copied, and its sample rate becomes the starting frequency.
  // Without a format, has_format stays false and the frequency 0.
  if (desc.lpwfxFormat != nullptr) {
    format_ = *desc.lpwfxFormat;
    has_format_ = true;
    frequency_ = format_.nSamplesPerSec;
  }
  desc_.lpwfxFormat = nullptr;  // the caller's format lives only for the call
  // Filled with a nonzero byte so that memory nobody wrote can be told from memory written with
  // zeros.
  memory_.assign(desc.dwBufferBytes, 0xEE);
}

HRESULT Buffer::QueryInterface(REFIID iid, void** out) {
  const bool listener = iid == IID_IDirectSound3DListener;
  log("QueryInterface", {listener ? 1.0 : 0.0});
  const HRESULT hr = result("QueryInterface");
  if (hr < 0) return hr;
  // A listener comes only from a primary buffer and a 3D interface only from a provider-made one;
  // other combinations end in E_NOINTERFACE. A successful query makes a new object whose initial
  // count of 1 is the caller's reference.
  if (listener && !made_by_provider()) {
    *out = static_cast<IDirectSound3DListener*>(
        device_.make<Listener>(device_.next_name("listener")));
    return DS_OK;
  }
  if (iid == IID_IDirectSound3DBuffer && made_by_provider()) {
    // Remembers just the newest 3D interface; earlier ones stay owned by the device.
    buffer3d_ = device_.make<Buffer3D>(device_.next_name("3d"));
    *out = static_cast<IDirectSound3DBuffer*>(buffer3d_);
    return DS_OK;
  }
  return E_NOINTERFACE;
}

ULONG Buffer::Release() { return release(); }

HRESULT Buffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  // Runs before the cursor is read, so a position set by the hook is reported by this same call.
  if (device_.on_get_position) device_.on_get_position(*this);
  log("GetCurrentPosition");
  const HRESULT hr = result("GetCurrentPosition");
  if (hr < 0) return hr;
  if (play != nullptr) *play = play_cursor_;
  // The write cursor runs 1024 bytes ahead and wraps: in a 4096-byte buffer, play 3584 gives 4608
  // % 4096 = 512. The lower bound of 1 avoids a division by zero for a buffer created with no
  // bytes.
  if (write != nullptr) *write = (play_cursor_ + 1024) % std::max<DWORD>(desc_.dwBufferBytes, 1);
  return hr;
}

// The plain getters neither log nor consult a script, so polling them adds nothing to the expected
// call order.
HRESULT Buffer::GetVolume(LPLONG volume) {
  if (volume != nullptr) *volume = volume_;
  return DS_OK;
}

HRESULT Buffer::GetFrequency(LPDWORD frequency) {
  if (frequency != nullptr) *frequency = frequency_;
  return DS_OK;
}

HRESULT Buffer::GetStatus(LPDWORD status) {
  if (status != nullptr)
    *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (looping_ ? DSBSTATUS_LOOPING : 0);
  return DS_OK;
}

HRESULT Buffer::Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                     DWORD flags) {
  log("Lock", {double(offset), double(bytes), double(flags)});
  const HRESULT hr = result("Lock");
  if (hr != DS_OK) return hr;
  const DWORD size = static_cast<DWORD>(memory_.size());
  // An empty buffer refuses every offset, including 0. Limiting bytes to the size also keeps the
  // wrapped region from running into the first one.
  if (offset >= size || bytes > size) return DSERR_INVALIDPARAM;
  // A range past the end splits in two: with size 1000, offset 900 and bytes 300, the first region
  // is 100 bytes at 900 and the second 200 bytes at the start.
  DWORD first = std::min(bytes, size - offset);
  DWORD second = bytes - first;
  // Reached only once the lock is sure to succeed, so a failed Lock leaves the request pending. It
  // can shrink the first region but not grow it, and the second keeps its length; -1 then disarms
  // it.
  if (short_lock_ >= 0) {
    first = std::min<DWORD>(first, static_cast<DWORD>(short_lock_));
    short_lock_ = -1;
  }
  *p1 = memory_.data() + offset;
  *n1 = first;
  if (p2 != nullptr) *p2 = second != 0 ? memory_.data() : nullptr;
  if (n2 != nullptr) *n2 = second;
  ++outstanding_locks_;
  return DS_OK;
}

HRESULT Buffer::Play(DWORD r1, DWORD priority, DWORD flags) {
  log("Play", {double(r1), double(priority), double(flags)});
  const HRESULT hr = result("Play");
  if (hr != DS_OK) return hr;
  playing_ = true;
  looping_ = (flags & DSBPLAY_LOOPING) != 0;
  return hr;
}

HRESULT Buffer::SetCurrentPosition(DWORD position) {
  log("SetCurrentPosition", {double(position)});
  const HRESULT hr = result("SetCurrentPosition");
  // A scripted failure leaves the cursor where it was.
  if (hr == DS_OK) play_cursor_ = position;
  return hr;
}

HRESULT Buffer::SetVolume(LONG volume) {
  log("SetVolume", {double(volume)});
  const HRESULT hr = result("SetVolume");
  if (hr == DS_OK) volume_ = volume;
  return hr;
}

HRESULT Buffer::SetFrequency(DWORD frequency) {
  log("SetFrequency", {double(frequency)});
  const HRESULT hr = result("SetFrequency");
  if (hr == DS_OK) frequency_ = frequency;
  return hr;
}

HRESULT Buffer::Stop() {
  log("Stop");
  const HRESULT hr = result("Stop");
  if (hr == DS_OK) playing_ = false;
  return hr;
}

HRESULT Buffer::Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) {
  // Pointers are logged as offsets into the buffer, which makes them comparable between runs; both
  // must come from this buffer's Lock. A null second pointer is logged as -1, distinct from a
  // wrapped region at offset 0.
  log("Unlock", {double(static_cast<uint8_t*>(p1) - memory_.data()), double(n1),
                 p2 ? double(static_cast<uint8_t*>(p2) - memory_.data()) : -1.0, double(n2)});
  const HRESULT hr = result("Unlock");
  // A scripted failure keeps the lock counted as outstanding.
  if (hr == DS_OK) --outstanding_locks_;
  return hr;
}

HRESULT Buffer::Restore() {
  // Memory and play state are left as they are.
  log("Restore");
  return result("Restore");
}

// --- device --------------------------------------------------------------------
HRESULT DirectSound::CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                       IUnknown* outer) {
  // Five values are logged, or twelve when a format is given. The outer pointer is reduced to 1 or
  // 0 because its address would differ between runs.
  std::vector<double> args{double(desc->dwSize), double(desc->dwFlags),
                           double(desc->dwBufferBytes), double(desc->dwReserved),
                           outer ? 1.0 : 0.0};
  if (desc->lpwfxFormat != nullptr) {
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    for (double v : {double(f.wFormatTag), double(f.nChannels), double(f.nSamplesPerSec),
                     double(f.nAvgBytesPerSec), double(f.nBlockAlign), double(f.wBitsPerSample),
                     double(f.cbSize)})
      args.push_back(v);
  }
  log("CreateSoundBuffer", std::move(args));
  const HRESULT hr = result("CreateSoundBuffer");
  // A refused creation uses up no name, so the next buffer made still gets the next number.
  if (hr < 0) return hr;
  // A primary created here counts as host-owned, so it stays out of buffers and unbalanced.
  const bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
  *buffer = device_.make<Buffer>(device_.next_name(primary ? "primary" : "buffer"), *desc,
                                 !primary);
  return hr;
}

HRESULT DirectSound::SetCooperativeLevel(HWND, DWORD level) {
  log("SetCooperativeLevel", {double(level)});
  return result("SetCooperativeLevel");
}

HRESULT DirectSound::GetSpeakerConfig(LPDWORD config) {
  if (config != nullptr) *config = speaker_config_;
  return DS_OK;
}

HRESULT DirectSound::SetSpeakerConfig(DWORD config) {
  log("SetSpeakerConfig", {double(config)});
  speaker_config_ = config;
  return result("SetSpeakerConfig");
}

Device::Device() {
  // Both host objects are made directly rather than through CreateSoundBuffer, so setting up a
  // device logs nothing.
  ds_ = make<DirectSound>();
  DSBUFFERDESC desc{};
  desc.dwSize = kBufferDescSize;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  primary_ = make<Buffer>("primary", desc, false);
}

std::vector<Buffer*> Device::buffers() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  std::vector<Buffer*> out;
  // Objects are appended as they are made, so this walk yields creation order.
  for (auto& o : objects_)
    if (auto* b = dynamic_cast<Buffer*>(o.get()); b != nullptr && b->made_by_provider())
      out.push_back(b);
  return out;
}

Buffer* Device::last_buffer() {
  auto all = buffers();
  return all.empty() ? nullptr : all.back();
}

Listener* Device::listener() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  Listener* last = nullptr;
  for (auto& o : objects_)
    if (auto* l = dynamic_cast<Listener*>(o.get())) last = l;
  return last;
}

// Both counts matter: an extra AddRef with two Releases ends at 0 references but has 2 releases,
// so the object is still listed.
std::vector<std::string> Device::unbalanced() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  std::vector<std::string> out;
  for (auto& o : objects_)
    if (o->made_by_provider() && (o->refs() != 0 || o->releases() != 1)) out.push_back(o->name());
  return out;
}

// Marks only the two host objects; buffers and 3D interfaces the provider made can still be called
// without a fault.
void Device::host_lets_go() {
  ds_->let_go();
  primary_->let_go();
}

std::vector<std::string> Device::faults() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return faults_;
}

void Device::note_fault(const std::string& call) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  faults_.push_back(call);
}

std::string Device::next_name(const std::string& kind) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // The primary has a fixed name without a number; other kinds count separately from 1, giving
  // "buffer1", "buffer2" and "3d1".
  if (kind == "primary") return "primary";
  return kind + std::to_string(++counters_[kind]);
}

}  // namespace scripted
