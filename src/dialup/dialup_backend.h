// DialUpBackend: what the dial-up logic needs from the system's dial-up
// networking. The pppd backend drives the peers of /etc/ppp/peers; tests use
// a scripted one. Every operation returns 0 on success or an error code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The handle of a dial-up connection (for pppd: the pid of its pppd).
using DialHandle = std::int64_t;
constexpr DialHandle kNoConnection = -1;

// Connection states reported by dial events.
constexpr std::uint32_t kDialStateConnected = 0x2000;
constexpr std::uint32_t kDialStateDisconnected = 0x2001;

// Error codes. Only busy has a meaning of its own to the dial-up logic.
constexpr std::uint32_t kDialErrorBusy = 676;
constexpr std::uint32_t kDialErrorNotInstalled = 1001;
constexpr std::uint32_t kDialErrorTooManyEntries = 1002;
constexpr std::uint32_t kDialErrorNoSuchEntry = 1003;
constexpr std::uint32_t kDialErrorCannotStart = 1004;
// The link process ended by a signal, or vanished right after coming up.
constexpr std::uint32_t kDialErrorLinkLost = 1005;
// The link process failed with an exit status: this plus the status.
constexpr std::uint32_t kDialErrorExitBase = 1100;

// An entry's saved dial parameters.
struct TDialParams {
  std::string EntryName;
  std::string PhoneNumber;
  std::string CallbackNumber;
  std::string UserName;
  std::string Password;
  std::string Domain;
  // Where the programs of the dial start (the run's directory); empty: the
  // working directory.
  std::string WorkingDirectory;
};

struct TDialConnection {
  DialHandle Handle = kNoConnection;
  std::string EntryName;
};

// One change of a dial's state; Error 0 for none.
struct TDialEvent {
  std::uint32_t State = 0;
  std::uint32_t Error = 0;
};

class DialUpBackend {
 public:
  virtual ~DialUpBackend() = default;

  // What the log names as the dial-up library in use.
  virtual std::string Description() const = 0;

  // The phone-book entries by name, in the system's order.
  virtual std::uint32_t ListEntries(std::vector<std::string>& names) = 0;
  // The open connections with their entry names and handles.
  virtual std::uint32_t ListConnections(std::vector<TDialConnection>& connections) = 0;

  // Reads the saved parameters of params.EntryName; password_saved tells
  // whether the system keeps a password for the entry.
  virtual std::uint32_t GetEntryParams(TDialParams& params, bool& password_saved) = 0;
  virtual std::uint32_t SetEntryParams(const TDialParams& params, bool remove_password) = 0;

  // Starts dialling and returns at once; handle receives the new connection.
  virtual std::uint32_t Dial(const TDialParams& params, DialHandle& handle) = 0;
  // Appends the dial events of the connection that came in since the last
  // call, without blocking.
  virtual void PollDialEvents(DialHandle handle, std::vector<TDialEvent>& events) = 0;
  // Appends the descriptors that become readable when the connection may
  // have a dial event, for the wait between polls; none: the wait ends at
  // its deadline.
  virtual void DialDescriptors(DialHandle /*handle*/, std::vector<int>& /*descriptors*/) {}
  // Ends the connection; does not wait for the line to drop.
  virtual void HangUp(DialHandle handle) = 0;
};

// The system's dial-up networking: the pppd backend on the standard paths.
DialUpBackend& SystemDialUp();
