// Readings out to an MQTT broker: per controller one retained JSON message with its current
// values, its availability, and discovery messages so that home-automation front ends show the
// controllers without hand-written configuration; the poller's own availability through the
// broker's last will.
//
// Topics (PREFIX from the fleet file, NAME the controller's name with "/", "+" and "#" replaced
// by "_"):
//   PREFIX/NAME/state                 retained JSON: the current values of the last good reading
//   PREFIX/NAME/availability          retained "online" after a good reading, "offline" after a
//                                     failed one
//   PREFIX/NAME/config_change         retained JSON: the last configuration changes seen
//                                     ({"time", "since", "changes": [...]}, poll/changes.h)
//   PREFIX/poller/HOST/availability   retained "online" while this poller is connected; the
//                                     broker publishes "offline" (the last will) when it is gone
//   DISCOVERY/sensor/vir05_SERIAL/OBJECT/config          temperatures and valve position
//   DISCOVERY/binary_sensor/vir05_SERIAL/OBJECT/config   the error flag of each circuit, its
//                                                        set errors' texts as attribute "errors"
//
// The client runs its own network thread, reconnects by itself and, once connected again,
// publishes the poller's availability and every discovery message anew (a broker without
// persistence has forgotten them). A controller's state and availability are published again
// with its next reading: another poller may have read it since, and an old value must not
// overwrite a newer one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;

namespace vir05::poll {

struct MqttConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string user;      // empty: anonymous
    std::string password;  // read from the password file, never from the fleet file itself
    std::string prefix = "vir05";
    std::string discoveryPrefix = "homeassistant";
    int keepAliveSeconds = 30;
    // Discovery: seconds after which a front end shows a value as stale when no newer state
    // came (0: never), the controller's maker, and this program's version as the origin.
    std::int64_t expireAfter = 0;
    std::string manufacturer = "ВИР";
    std::string version;
};

// Parses "mqtt://HOST[:PORT]" (port 1883 by default) into `config`. False with a message in
// `error` for another scheme, an empty host or a port outside 1..65535.
bool ParseBrokerUrl(std::string_view url, MqttConfig& config, std::string& error);

// What a good reading leaves to publish.
struct ControllerState {
    std::string name;
    std::uint32_t serial = 0;
    int circuits = 1;
    std::string softVersion;  // "1.07", as the text output writes it
    std::string finished;     // UTC, ISO 8601
    // The keys and values of the text output's first section ("DevNumber", "S1T1", ...);
    // nullopt: the controller has no value there (published as null, shown as unknown).
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    // The valve position of each circuit, percent.
    std::vector<int> valvePercent;
    // The texts of each circuit's set error bits, as the window lists them.
    std::vector<std::vector<std::string>> errorTexts;
};

// What the broker made of the poller's messages so far.
struct MqttFigures {
    bool connected = false;
    std::uint64_t failures = 0;  // connections lost and messages the client refused
    std::uint64_t dropped = 0;   // messages replaced by a newer one of their topic while waiting
};

// The name as a topic level: "/", "+" and "#" (and NUL) become "_".
std::string TopicLevel(std::string_view name);

// The state message: every value as a JSON number where it reads as one, else as a string, and
// null where the controller has no value; "S<c>Klap" the valve position of circuit c,
// "S<c>ErrTexts" the texts of its set error bits; "time" the end of the reading.
std::string StateJson(const ControllerState& state);

// The discovery messages (topic, payload) of one controller, all to be retained.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const MqttConfig& config,
                                                                   const ControllerState& state);

class MqttPublisher {
  public:
    // `host` names this poller (its --host); the client id adds the process id, so that
    // several pollers on one host do not push each other off the broker.
    MqttPublisher(MqttConfig config, std::string host);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Sets the last will and starts connecting in the background. False only when the client
    // cannot be set up at all (a broker that is not up yet is retried by itself).
    bool Start(std::string& error);

    // After a good reading: discovery (when new or changed), state and "online".
    void PublishReading(const ControllerState& state);
    // After a failed reading: "offline" for the controller.
    void PublishFailure(const std::string& name);
    // After a reading that found the configuration changed: `changesJson` (ChangesJson) seen in
    // the reading that started at `time` (UTC), against the image read at `since`.
    void PublishChanges(const std::string& name, const std::string& time, const std::string& since,
                        const std::string& changesJson);

    // Waits a few seconds at most for the messages not yet delivered (the connection still
    // coming up, or messages in flight), publishes the poller's "offline" and disconnects (a
    // clean stop: the broker does not send the last will). Returns how many messages the
    // broker did not take; they are counted as dropped.
    std::size_t Stop();

    bool Connected() const;
    MqttFigures Figures() const;
    std::string PollerAvailabilityTopic() const;
    // Why the broker does not take messages now ("" when it does): said once on standard error
    // when it begins (and when the reason changes), and again when the broker is back.
    std::string Problem() const;

  private:
    static void OnConnect(mosquitto* client, void* self, int rc);
    static void OnDisconnect(mosquitto* client, void* self, int rc);
    static void OnPublished(mosquitto* client, void* self, int mid);
    bool Send(const std::string& topic, const std::string& payload);
    void Publish(const std::string& topic, const std::string& payload);
    // Keeps a message for the reconnect, the newest of its topic (mutex_ held).
    void Keep(const std::string& topic, const std::string& payload);
    void RepublishOnConnect();
    void Network();
    // The broker's state changed: `problem` is why it takes no messages ("" it takes them).
    void Report(const std::string& problem);
    std::string Broker() const;

    struct DestroyClient {
        void operator()(mosquitto* client) const;
    };

    MqttConfig config_;
    std::string host_;
    std::unique_ptr<mosquitto, DestroyClient> client_;
    bool started_ = false;
    std::thread network_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;

    mutable std::mutex mutex_;
    bool connected_ = false;
    int inFlight_ = 0;  // published, not yet acknowledged by the broker
    std::uint64_t failures_ = 0;
    std::uint64_t dropped_ = 0;
    std::string problem_;  // as last said ("" none)
    // Discovery messages per controller, kept to be published again after a reconnect.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> discovery_;
    // Messages that could not be handed to the broker while it was away, newest per topic.
    std::map<std::string, std::string> pending_;
};

}  // namespace vir05::poll
