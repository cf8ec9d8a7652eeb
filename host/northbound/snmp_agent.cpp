#include "host/northbound/snmp_agent.h"

#include <fcntl.h>
#include <unistd.h>

// net-snmp's headers need this order: its configuration first, the agent's
// last.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "host/northbound/snmp_objects.h"

namespace smd::northbound {

namespace {

constexpr char kAppName[] = "smdhost";
// How often the subagent asks whether its master is there, and so how soon
// it is back once snmpd is.
constexpr int kPingSeconds = 2;
// The objects a walk reads are made once for this long: a walk is one
// request per object, and rounds come no faster than this matters.
constexpr auto kObjectsFresh = std::chrono::milliseconds(500);
constexpr std::size_t kQueuedHappenings = 4096;

std::vector<oid> NetOid(const Oid& from) { return std::vector<oid>(from.begin(), from.end()); }

// The value's type and octets as net-snmp's setters take them.
template <typename Set>
void WithValue(const SnmpValue& value, Set set) {
  switch (value.type) {
    case SnmpValue::Type::kInteger: {
      const long number = static_cast<long>(value.number);
      set(ASN_INTEGER, &number, sizeof number);
      return;
    }
    case SnmpValue::Type::kGauge:
    case SnmpValue::Type::kUnsigned: {
      const u_long number = static_cast<u_long>(value.number);
      set(value.type == SnmpValue::Type::kGauge ? ASN_GAUGE : ASN_UNSIGNED, &number, sizeof number);
      return;
    }
    case SnmpValue::Type::kText:
      set(ASN_OCTET_STR, value.text.data(), value.text.size());
      return;
    case SnmpValue::Type::kOid: {
      const std::vector<oid> name = NetOid(value.oid);
      set(ASN_OBJECT_ID, name.data(), name.size() * sizeof(oid));
      return;
    }
  }
}

}  // namespace

class SnmpAgent::Loop {
 public:
  Loop(SiteBoard& board, SnmpSettings settings, std::function<void(const std::string&)> notice)
      : board_(&board), settings_(std::move(settings)), notice_(std::move(notice)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    indexes_ = std::make_unique<AlarmIndexes>(board);
    Subscribe();
  }
  ~Loop() {
    Stop();
    subscription_.reset();  // no publisher wakes a closed pipe
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  void Start() {
    // No MIB files: the subagent speaks numeric OIDs. Set before any
    // worker runs, as the environment may only be.
    setenv("MIBS", "", 0);
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    stopping_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
  }

  void Rebind(SiteBoard& board) {
    std::lock_guard<std::mutex> lock(mutex_);
    board_ = &board;
    indexes_ = std::make_unique<AlarmIndexes>(board);
    objects_.clear();
    built_ = {};
    Subscribe();
  }

 private:
  void Wake() {
    const char byte = 1;
    if (wake_[1] >= 0 && write(wake_[1], &byte, 1) < 0) {
      // Full: a wake-up is pending already.
    }
  }

  // Under mutex_ (or before the thread starts).
  void Subscribe() {
    subscription_.reset();
    if (!settings_.traps) return;
    subscription_ = board_->Subscribe(kQueuedHappenings, false);
    subscription_->OnOffer([this] { Wake(); });
  }

  void Run() {
    Configure();
    init_agent(kAppName);
    Register();
    init_snmp(kAppName);
    register_readfd(wake_[0], &Loop::OnWake, this);
    while (!stopping_) {
      agent_check_and_process(1);
      SendNotifications();
    }
    unregister_readfd(wake_[0]);
    // The session to the master closes; the library's tables stay until the
    // process ends. A full snmp_shutdown() here frees memory the library
    // frees again at exit (a crash on armhf).
    snmp_close_sessions();
  }

  void Configure() {
    snmp_disable_log();
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, &Loop::OnLog, this);
    snmp_enable_calllog();
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                          settings_.agentx.c_str());
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       kPingSeconds);
    // The host's own state is its site file: net-snmp keeps none of it,
    // and reads no configuration or MIB files the host did not ask for.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  }

  void Register() {
    const std::vector<oid> root = NetOid(SmdhostObjectsOid());
    netsnmp_mib_handler* handler = netsnmp_create_handler(kAppName, &Loop::Handle);
    handler->myvoid = this;
    netsnmp_handler_registration* registration = netsnmp_handler_registration_create(
        kAppName, handler, root.data(), root.size(), HANDLER_CAN_RONLY);
    if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK) {
      notice_("snmp: the MIB's objects could not be registered");
    }
  }

  static void OnWake(int fd, void*) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
  }

  // net-snmp's own lines: warnings and worse, each said once until another
  // comes, so a master that stays away is not told every ping.
  static int OnLog(int, int, void* message, void* self) {
    const auto* log = static_cast<const snmp_log_message*>(message);
    Loop& loop = *static_cast<Loop*>(self);
    if (log->priority > LOG_WARNING || log->msg == nullptr) return 0;
    std::string line = log->msg;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line == loop.last_log_) return 0;
    loop.last_log_ = line;
    loop.notice_("snmp: " + line);
    return 0;
  }

  // Under mutex_.
  const SnmpObjects& Objects() {
    const auto now = std::chrono::steady_clock::now();
    if (objects_.empty() || now - built_ >= kObjectsFresh) {
      objects_ = ReadSnmpObjects(*board_, *indexes_, static_cast<std::int64_t>(std::time(nullptr)));
      built_ = now;
    }
    return objects_;
  }

  static int Handle(netsnmp_mib_handler* handler, netsnmp_handler_registration*,
                    netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    Loop& loop = *static_cast<Loop*>(handler->myvoid);
    std::lock_guard<std::mutex> lock(loop.mutex_);
    const SnmpObjects& objects = loop.Objects();
    for (netsnmp_request_info* request = requests; request; request = request->next) {
      if (request->processed) continue;
      netsnmp_variable_list* vb = request->requestvb;
      const Oid name(vb->name, vb->name + vb->name_length);
      if (info->mode == MODE_GET) {
        const auto found = objects.find(name);
        if (found == objects.end()) {
          netsnmp_set_request_error(info, request, SNMP_NOSUCHINSTANCE);
          continue;
        }
        WithValue(found->second, [vb](u_char type, const void* value, std::size_t size) {
          snmp_set_var_typed_value(vb, type, value, size);
        });
      } else if (info->mode == MODE_GETNEXT) {
        // Past the last object the request is left as it came: the master
        // goes on to the next subtree.
        const auto next = objects.upper_bound(name);
        if (next == objects.end()) continue;
        const std::vector<oid> next_name = NetOid(next->first);
        snmp_set_var_objid(vb, next_name.data(), next_name.size());
        WithValue(next->second, [vb](u_char type, const void* value, std::size_t size) {
          snmp_set_var_typed_value(vb, type, value, size);
        });
      } else {
        netsnmp_set_request_error(info, request, SNMP_ERR_NOTWRITABLE);
      }
    }
    return SNMP_ERR_NOERROR;
  }

  void SendNotifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!subscription_) return;
    BoardEvent event;
    for (;;) {
      const BoardSubscription::Next next =
          subscription_->Take(std::chrono::steady_clock::now(), event);
      if (next == BoardSubscription::Next::kQuiet) return;
      if (next == BoardSubscription::Next::kClosed) {
        subscription_.reset();
        return;
      }
      if (next == BoardSubscription::Next::kDropped) {
        notice_("snmp: notifications fell behind the site; some were not sent");
        Subscribe();
        return;
      }
      const std::optional<Varbinds> varbinds = NotificationOf(*board_, *indexes_, event, memory_);
      if (varbinds) Send(*varbinds);
    }
  }

  static void Send(const Varbinds& varbinds) {
    netsnmp_variable_list* vars = nullptr;
    for (const auto& [name, value] : varbinds) {
      const std::vector<oid> net_name = NetOid(name);
      WithValue(value, [&](u_char type, const void* octets, std::size_t size) {
        snmp_varlist_add_variable(&vars, net_name.data(), net_name.size(), type, octets, size);
      });
    }
    send_v2trap(vars);
    snmp_free_varbind(vars);
  }

  std::mutex mutex_;  // the board, its subscription and what was read of it
  SiteBoard* board_;
  std::unique_ptr<AlarmIndexes> indexes_;
  std::unique_ptr<BoardSubscription> subscription_;
  NotificationMemory memory_;
  SnmpObjects objects_;
  std::chrono::steady_clock::time_point built_{};

  const SnmpSettings settings_;
  const std::function<void(const std::string&)> notice_;
  std::string last_log_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

SnmpAgent::SnmpAgent(SiteBoard& board, SnmpSettings settings,
                     std::function<void(const std::string&)> notice)
    : loop_(std::make_unique<Loop>(board, std::move(settings), std::move(notice))) {}

SnmpAgent::~SnmpAgent() = default;

void SnmpAgent::Start() { loop_->Start(); }
void SnmpAgent::Rebind(SiteBoard& board) { loop_->Rebind(board); }
void SnmpAgent::Stop() { loop_->Stop(); }

}  // namespace smd::northbound
