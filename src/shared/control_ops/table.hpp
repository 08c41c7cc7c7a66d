// The control operations, one row each: the name in a request's `op`, the
// record its arguments read as, the record it answers, where the host runs
// it and whether it ends or hands over the host. The host's handler
// (host/control_handler) runs the rows; the command line and a starting host call
// them through `call` (call.hpp). Nothing else names an operation or writes
// its JSON.
#pragma once

#include <span>
#include <string_view>
#include <tuple>

#include "shared/control_ops/records.hpp"

namespace control_ops {

// Where the host runs an operation: in the connection's task (it must not
// block), on the runtime's blocking pool (files, child processes, the
// service manager), or as a task of the host's runtime (the updater).
enum class Runs { connection, blocking_pool, host_runtime };

namespace op {

#define QUORVANE_CONTROL_OP(Type, text, ArgsT, AnswerT, where, leaving) \
  struct Type {                                                         \
    static constexpr std::string_view name = text;                      \
    using Args = ArgsT;                                                 \
    using Answer = AnswerT;                                             \
    static constexpr Runs runs = Runs::where;                           \
    static constexpr bool leaves = leaving;                             \
  }

QUORVANE_CONTROL_OP(Hello, "hello", NoArgs, Identity, connection, false);
QUORVANE_CONTROL_OP(Status, "status", NoArgs, HostStatus, blocking_pool, false);
QUORVANE_CONTROL_OP(Stop, "stop", NoArgs, StopAnswer, connection, true);
QUORVANE_CONTROL_OP(Takeover, "takeover", TakeoverArgs, TakeoverAnswer, connection, true);
// Blocking pool to open the window, then waits for the device (pairing.hpp).
QUORVANE_CONTROL_OP(Pair, "pair", Nothing, PairedDevice, blocking_pool, false);
QUORVANE_CONTROL_OP(DevicesList, "devices.list", NoArgs, DeviceList, blocking_pool, false);
QUORVANE_CONTROL_OP(DevicesRevoke, "devices.revoke", DeviceRef, DeviceRef, blocking_pool, false);
QUORVANE_CONTROL_OP(SettingsReset, "settings.reset", ScopeArgs, ScopeArgs, blocking_pool, false);
QUORVANE_CONTROL_OP(DefaultTerminalSet, "default_terminal.set", EnabledArgs, Nothing, blocking_pool,
                    false);
QUORVANE_CONTROL_OP(BackgroundSet, "background.set", EnabledArgs, service::ServiceStatus,
                    blocking_pool, false);
QUORVANE_CONTROL_OP(BackgroundStatus, "background.status", NoArgs, service::ServiceStatus,
                    blocking_pool, false);
QUORVANE_CONTROL_OP(PowerStatus, "power.status", NoArgs, PowerState, connection, false);
QUORVANE_CONTROL_OP(PowerSet, "power.set", PowerSetArgs, PowerState, blocking_pool, false);
QUORVANE_CONTROL_OP(UpdateCheck, "update.check", NoArgs, models::UpdateStatus, host_runtime, false);
QUORVANE_CONTROL_OP(UpdateInstall, "update.install", NoArgs, models::UpdateStatus, host_runtime,
                    false);
QUORVANE_CONTROL_OP(FirewallRefresh, "firewall.refresh", NoArgs, models::FirewallStatus,
                    blocking_pool, false);

#undef QUORVANE_CONTROL_OP

// The complete set, in the order of the table.
using All = std::tuple<Hello, Status, Stop, Takeover, Pair, DevicesList, DevicesRevoke,
                       SettingsReset, DefaultTerminalSet, BackgroundSet, BackgroundStatus,
                       PowerStatus, PowerSet, UpdateCheck, UpdateInstall, FirewallRefresh>;

}  // namespace op

// A row as the handler and the tests see it, with the records' names.
struct Row {
  std::string_view op;
  std::string_view args;    // the argument record's name
  std::string_view answer;  // the answer record's name
  Runs runs = Runs::connection;
  bool leaves = false;
};

// Every operation, each once.
std::span<const Row> table();

// The row of an operation name (exact, case-sensitive); none for others.
const Row* find(std::string_view op);

}  // namespace control_ops
