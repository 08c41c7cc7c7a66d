#include "cli/pair.hpp"

#include <optional>
#include <thread>

#include "cli/layout.hpp"
#include "cli/qr.hpp"
#include "shared/base/outbound_queue.hpp"
#include "shared/debug/thread_tag.hpp"

namespace cli::pair {
namespace {

using nlohmann::json;

constexpr std::string_view instructions =
    "- Scan the QR code to authorize your mobile device.\n"
    "- It stays paired across networks until you revoke access in Settings.\n"
    "- Pair on the same Wi-Fi network; away from it, a paired device connects through a relay.\n"
    "\n";
constexpr std::string_view firewall_warning =
    "Warning: a firewall keeps devices on the network from reaching this computer, so a scan "
    "would fail. Run `quorvane firewall allow` first.\n"
    "\n";
constexpr std::string_view scan_line = "Scan this code with the Quorvane app on your phone:\n\n";
constexpr std::string_view expired_text =
    "the pairing expired before a device paired; run `quorvane pair` again";

// Blanks the countdown line: it is never longer than this.
const std::string clear_countdown = "\r" + std::string(46, ' ') + "\r";

// The one thing the two threads share. The call thread sends and closes;
// the command thread receives.
class Channel {
 public:
  void send(Message message) { queue_.push(std::move(message)); }
  void close() { queue_.finish(); }

  struct Quiet {};
  struct Closed {};
  // The next message; Quiet when none came within the time; Closed once
  // every message was taken and the sender is gone.
  std::variant<Message, Quiet, Closed> receive(std::chrono::milliseconds within) {
    auto batch = queue_.wait_take(std::chrono::steady_clock::now() + within, 1);
    if (!batch.items.empty()) return std::move(batch.items.front());
    if (batch.finished) return Closed{};
    return Quiet{};
  }

 private:
  using Queue = base::OutboundQueue<Message>;
  // The host sends a pairing call a handful of events, and the command takes
  // each at once; a host that floods it ends the call rather than the
  // command's memory. Each message is one line of at most a mebibyte.
  Queue queue_{[] {
    Queue::Bound bound;
    bound.when_full = Queue::WhenFull::close;
    bound.items = 256;
    return bound;
  }()};
};

// Closes the channel however the call thread's body ends, so the command
// never waits for an answer that cannot come.
struct CloseOnExit {
  Channel& channel;
  ~CloseOnExit() { channel.close(); }
};

// The event's data as its record; a value that is no object shows nothing.
control_ops::PairingEvent pairing_event(const json& data) {
  auto event = control_ops::read_as<control_ops::PairingEvent>(data);
  return event ? *event : control_ops::PairingEvent{};
}

// Everything printed for a "pairing" event but the waiting line.
std::string pairing_text(const control_ops::PairingEvent& data, bool colour) {
  const std::string link = data.link.value_or("");
  std::string text(instructions);
  if (data.firewall_reachable == false) text += firewall_warning;
  text += scan_line;
  // A link that cannot be drawn is still printed below for manual entry.
  if (auto lines = qr::render(link, !colour)) {
    for (const std::string& line : *lines) {
      text += line;
      text += '\n';
    }
  }
  text += "\nOr paste this link into the app's manual setup:\n";
  text += link;
  text += "\n\n";
  return text;
}

std::string paired_text(const json& answer) {
  auto read = control_ops::read_as<control_ops::PairedDevice>(answer);
  const control_ops::PairedDevice device = read ? *read : control_ops::PairedDevice{};
  const std::string name = value_text(device.name);
  return "Paired " + (name == "-" ? std::string("a device") : name) + " (" +
         value_text(device.platform) + ", " + value_text(device.id) + ").\n";
}

class Watch {
 public:
  Watch(HostRoad& road, bool json_output, const Timing& timing)
      : road_(road), json_(json_output), timing_(timing) {}

  int run(const Call& call) {
    Channel channel;
    std::optional<Client::Result> result;
    {
      std::jthread caller(debug::with_thread_tag("pair", [&channel, &call] {
        CloseOnExit closer{channel};
        auto answer = call([&channel](std::string_view event, const json& data) {
          channel.send(Message{Message::Event{std::string(event), data}});
        });
        channel.send(Message{Message::Answer{std::move(answer)}});
      }));
      while (!result) {
        std::visit([&](auto&& got) { take(std::move(got), result); },
                   channel.receive(timing_.tick));
      }
    }  // joins the call thread
    if (countdown_shown_) road_.out.write(clear_countdown);
    return finish(std::move(*result));
  }

 private:
  void take(Message message, std::optional<Client::Result>& result) {
    if (auto* answer = std::get_if<Message::Answer>(&message.what)) {
      result = std::move(answer->result);
      return;
    }
    const auto& event = std::get<Message::Event>(message.what);
    if (event.name == "pairing") show_pairing(event.data);
  }
  void take(Channel::Quiet, std::optional<Client::Result>&) {
    if (expiry_) show_countdown();
  }
  void take(Channel::Closed, std::optional<Client::Result>& result) {
    result = ClientError::unexpected("the pairing call ended unseen");
  }

  void show_pairing(const json& data) {
    if (json_) {
      road_.out.print_json(data);
      return;
    }
    // A second event's text starts on a clean line, not after the countdown.
    if (expiry_) road_.out.write(clear_countdown);
    const control_ops::PairingEvent event = pairing_event(data);
    road_.out.write(pairing_text(event, road_.out.colour()));
    auto expiry = event.expires_at ? read_rfc3339(*event.expires_at) : std::nullopt;
    if (!expiry) {
      road_.out.write("Waiting for a device to pair...\n");
      expiry_.reset();
    } else if (road_.out.interactive()) {
      expiry_ = *expiry;
      show_countdown();
    } else {
      road_.out.write("Waiting for a device to pair (until " + local_clock(*expiry) + ")...\n");
    }
  }

  void show_countdown() {
    road_.out.write(countdown_line(*expiry_ - timing_.now()));
    countdown_shown_ = true;
  }

  int finish(Client::Result result) {
    if (!result) {
      const ClientError& error = result.error();
      if (error.kind() == ClientError::Kind::op &&
          error.op_error().code == control::codes::expired) {
        return road_.fail(ClientError::op(
            control::OpError::make(control::codes::expired, std::string(expired_text))));
      }
      return road_.fail(error);
    }
    const json& answer = *result;
    if (json_) {
      road_.out.print_json(answer);
    } else {
      road_.out.write(paired_text(answer));
    }
    return exit_code::done;
  }

  HostRoad& road_;
  bool json_;
  const Timing& timing_;
  std::optional<SystemTime> expiry_;  // set while the countdown runs
  bool countdown_shown_ = false;
};

}  // namespace

int watch(HostRoad& road, bool json_output, const Call& call, const Timing& timing) {
  return Watch(road, json_output, timing).run(call);
}

int run(HostRoad& road, Client& client, bool json_output, const command::Pair&,
        const Timing& timing) {
  const auto limit = timing.answer_timeout;
  return watch(
      road, json_output,
      [&client, limit](const Client::EventCallback& on_event) -> Client::Result {
        auto answered = control_ops::call<control_ops::op::Pair>(client, {}, limit, on_event);
        if (!answered) return std::move(answered).take_error();
        return std::move(answered->raw);
      },
      timing);
}

}  // namespace cli::pair
