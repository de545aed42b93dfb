#include "poll/mqtt.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "poll/console.h"
#include "poll/json.h"

namespace vir05::poll {

namespace {

constexpr int kQos = 1;

struct Entity {
    const char* component;  // "sensor" or "binary_sensor"
    const char* key;        // the state key after "S<c>"
    const char* label;      // shown name after "Контур c "
    const char* unit;       // empty: none
    const char* deviceClass;
};

// Per circuit: the temperatures of the current values, the set point and the actual value of
// the loop, the valve position and the error flag.
constexpr Entity kEntities[] = {
    {"sensor", "T1", "T1", "°C", "temperature"},
    {"sensor", "T2", "T2", "°C", "temperature"},
    {"sensor", "T3", "T3", "°C", "temperature"},
    {"sensor", "T4", "T4", "°C", "temperature"},
    {"sensor", "T5", "T5", "°C", "temperature"},
    {"sensor", "Tz", "задание", "°C", "temperature"},
    {"sensor", "Tr", "реальная", "°C", "temperature"},
    {"sensor", "Klap", "клапан", "%", ""},
    {"binary_sensor", "Err", "ошибка", "", "problem"},
};

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

bool ParseBrokerUrl(std::string_view url, MqttConfig& config, std::string& error) {
    constexpr std::string_view kScheme = "mqtt://";
    if (url.substr(0, kScheme.size()) != kScheme) {
        error = "broker must be mqtt://HOST[:PORT]";
        return false;
    }
    std::string_view rest = url.substr(kScheme.size());
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host = rest;
    int port = 1883;
    if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        std::string_view portText = rest.substr(colon + 1);
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 ||
            port > 65535) {
            error = "broker port must be 1..65535";
            return false;
        }
    }
    if (host.empty() || host.find_first_of("/@?") != std::string_view::npos) {
        error = "broker must be mqtt://HOST[:PORT]";
        return false;
    }
    config.host = std::string(host);
    config.port = port;
    return true;
}

std::string TopicLevel(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == '+' || c == '#' || c == '\0') c = '_';
    }
    return out;
}

std::string StateJson(const ControllerState& state) {
    std::string out = "{";
    bool first = true;
    auto key = [&](std::string_view k) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, k);
        out += ':';
    };
    for (const auto& [k, v] : state.values) {
        key(k);
        // The text output writes its numbers as JSON spells them; anything else stays a string.
        if (!v) {
            out += "null";
        } else if (IsJsonNumber(*v)) {
            out += *v;
        } else {
            AppendJsonString(out, *v);
        }
    }
    for (std::size_t c = 0; c < state.valvePercent.size(); ++c) {
        key("S" + std::to_string(c + 1) + "Klap");
        out += std::to_string(state.valvePercent[c]);
    }
    for (std::size_t c = 0; c < state.errorTexts.size(); ++c) {
        key("S" + std::to_string(c + 1) + "ErrTexts");
        out += '[';
        for (std::size_t i = 0; i < state.errorTexts[c].size(); ++i) {
            if (i > 0) out += ',';
            AppendJsonString(out, state.errorTexts[c][i]);
        }
        out += ']';
    }
    key("time");
    AppendJsonString(out, state.finished);
    out += '}';
    return out;
}

std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const MqttConfig& config,
                                                                   const ControllerState& state) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string node = "vir05_" + std::to_string(state.serial);
    const std::string base = config.prefix + "/" + TopicLevel(state.name);
    std::string device = "{\"identifiers\":[";
    AppendJsonString(device, node);
    device += "],\"name\":";
    AppendJsonString(device, state.name);
    device += ",\"manufacturer\":";
    AppendJsonString(device, config.manufacturer);
    device += ",\"model\":\"ВИР-05\",\"serial_number\":";
    AppendJsonString(device, std::to_string(state.serial));
    if (!state.softVersion.empty()) {
        device += ",\"sw_version\":";
        AppendJsonString(device, state.softVersion);
    }
    device += '}';
    // Who publishes the entities, for the front end's own records.
    std::string origin = "{\"name\":\"vir05poll\"";
    if (!config.version.empty()) {
        origin += ",\"sw_version\":";
        AppendJsonString(origin, config.version);
    }
    origin += '}';

    for (int c = 1; c <= state.circuits; ++c) {
        for (const Entity& e : kEntities) {
            const std::string stateKey = "S" + std::to_string(c) + e.key;
            const std::string object = node + "_" + Lower(stateKey);
            std::string p = "{\"name\":";
            AppendJsonString(p, "Контур " + std::to_string(c) + " " + e.label);
            p += ",\"unique_id\":";
            AppendJsonString(p, object);
            p += ",\"object_id\":";
            AppendJsonString(p, object);
            p += ",\"state_topic\":";
            AppendJsonString(p, base + "/state");
            p += ",\"value_template\":";
            AppendJsonString(p, "{{ value_json." + stateKey + " }}");
            p += ",\"availability_topic\":";
            AppendJsonString(p, base + "/availability");
            p += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
            if (*e.unit) {
                p += ",\"unit_of_measurement\":";
                AppendJsonString(p, e.unit);
                p += ",\"state_class\":\"measurement\"";
            }
            if (*e.deviceClass) {
                p += ",\"device_class\":";
                AppendJsonString(p, e.deviceClass);
            }
            if (config.expireAfter > 0)
                p += ",\"expire_after\":" + std::to_string(config.expireAfter);
            if (std::string_view(e.component) == "binary_sensor") {
                p += ",\"payload_on\":\"1\",\"payload_off\":\"0\"";
                // The texts of the set errors as the problem sensor's attribute "errors".
                p += ",\"json_attributes_topic\":";
                AppendJsonString(p, base + "/state");
                p += ",\"json_attributes_template\":";
                AppendJsonString(p, "{{ {'errors': value_json.S" + std::to_string(c) +
                                        "ErrTexts | default([])} | tojson }}");
            }
            p += ",\"device\":" + device + ",\"origin\":" + origin + "}";
            out.emplace_back(config.discoveryPrefix + "/" + e.component + "/" + node + "/" +
                                 Lower(stateKey) + "/config",
                             std::move(p));
        }
    }
    return out;
}

void MqttPublisher::DestroyClient::operator()(mosquitto* client) const {
    mosquitto_destroy(client);
}

MqttPublisher::MqttPublisher(MqttConfig config, std::string host)
    : config_(std::move(config)), host_(std::move(host)) {}

MqttPublisher::~MqttPublisher() {
    Stop();
}

std::string MqttPublisher::PollerAvailabilityTopic() const {
    return config_.prefix + "/poller/" + TopicLevel(host_) + "/availability";
}

bool MqttPublisher::Start(std::string& error) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    const std::string id = "vir05poll-" + host_ + "-" + std::to_string(::getpid());
    client_.reset(mosquitto_new(id.c_str(), true, this));
    mosquitto* client = client_.get();
    if (client == nullptr) {
        error = "MQTT: the client could not be created";
        return false;
    }
    mosquitto_connect_callback_set(client, &MqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(client, &MqttPublisher::OnDisconnect);
    mosquitto_publish_callback_set(client, &MqttPublisher::OnPublished);
    int rc = MOSQ_ERR_SUCCESS;
    if (!config_.user.empty()) {
        rc = mosquitto_username_pw_set(
            client, config_.user.c_str(),
            config_.password.empty() ? nullptr : config_.password.c_str());
    }
    const std::string will = PollerAvailabilityTopic();
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(client, will.c_str(), 7, "offline", kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("MQTT: ") + mosquitto_strerror(rc);
        client_.reset();
        return false;
    }
    // The network runs on a thread of ours, so that a broker that is not up at the start is
    // tried again just like one that went away.
    mosquitto_threaded_set(client, true);
    rc = mosquitto_connect_async(client, config_.host.c_str(), config_.port,
                                 config_.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_NO_CONN) {
        error = std::string("MQTT: ") + mosquitto_strerror(rc);
        client_.reset();
        return false;
    }
    network_ = std::thread([this] { Network(); });
    started_ = true;
    return true;
}

std::string MqttPublisher::Broker() const {
    return "the broker " + config_.host + ":" + std::to_string(config_.port);
}

void MqttPublisher::Report(const std::string& problem) {
    std::size_t waiting = 0;
    {
        std::lock_guard lock(mutex_);
        if (problem == problem_) return;
        const bool back = problem.empty();
        problem_ = problem;
        waiting = pending_.size();
        if (!back) {
            Warn("MQTT: " + problem + "; messages wait for it (the newest per topic)");
            return;
        }
    }
    Note("MQTT: " + Broker() + " takes messages again; " + std::to_string(waiting) +
         " waiting messages go out now");
}

std::string MqttPublisher::Problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void MqttPublisher::Network() {
    int backoff = 1;
    std::unique_lock lock(stopMutex_);
    while (!stopping_) {
        lock.unlock();
        const int rc = mosquitto_loop(client_.get(), 200, 1);
        lock.lock();
        if (rc == MOSQ_ERR_SUCCESS) {
            if (Connected()) backoff = 1;
            continue;
        }
        // The broker is away (or not up yet): again after 1 s, backing off to 10 s.
        if (stopWake_.wait_for(lock, std::chrono::seconds(backoff), [this] { return stopping_; }))
            break;
        lock.unlock();
        const int again = mosquitto_reconnect(client_.get());  // failing: again after a pause
        if (again == MOSQ_ERR_ERRNO)
            Report("cannot reach " + Broker() + ": " + std::strerror(errno));
        else if (again != MOSQ_ERR_SUCCESS)
            Report("cannot reach " + Broker() + ": " + mosquitto_strerror(again));
        lock.lock();
        backoff = std::min(backoff * 2, 10);
    }
}

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
    auto* me = static_cast<MqttPublisher*>(self);
    if (rc != 0) {
        // The broker answered and said no: a wrong user or password, a client it will not take.
        {
            std::lock_guard lock(me->mutex_);
            ++me->failures_;
        }
        me->Report(me->Broker() + " refuses the poller: " + mosquitto_connack_string(rc));
        return;
    }
    me->RepublishOnConnect();
    me->Report("");
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* me = static_cast<MqttPublisher*>(self);
    bool was = false;
    {
        std::lock_guard lock(me->mutex_);
        was = me->connected_;
        me->connected_ = false;
        if (rc != 0) ++me->failures_;  // lost, not the poller's own disconnect at its stop
    }
    if (rc == 0) return;  // the poller's own disconnect at its stop
    if (was) {
        me->Report("the connection to " + me->Broker() + " was lost (" + mosquitto_strerror(rc) +
                   ")");
    } else if (me->Problem().empty()) {
        // A connection that never came up: one refused was said by the refusal (OnConnect); one
        // the broker took and never answered (a hung broker) ends here, at the keepalive.
        me->Report(me->Broker() + " takes connections but does not answer them within " +
                   std::to_string(me->config_.keepAliveSeconds) + " s");
    }
}

void MqttPublisher::OnPublished(mosquitto*, void* self, int) {
    auto* me = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(me->mutex_);
    if (me->inFlight_ > 0) --me->inFlight_;
}

bool MqttPublisher::Send(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard lock(mutex_);
        ++inFlight_;
    }
    int rc = mosquitto_publish(client_.get(), nullptr, topic.c_str(),
                               static_cast<int>(payload.size()), payload.data(), kQos, true);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    std::lock_guard lock(mutex_);
    --inFlight_;
    ++failures_;
    return false;
}

void MqttPublisher::RepublishOnConnect() {
    std::map<std::string, std::string> pending;
    std::vector<std::pair<std::string, std::string>> discovery;
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        pending.swap(pending_);
        for (const auto& [name, messages] : discovery_) {
            discovery.insert(discovery.end(), messages.begin(), messages.end());
        }
    }
    // Lost only with the connection just made: the next connect publishes it again.
    Send(PollerAvailabilityTopic(), "online");
    for (const auto& [topic, payload] : discovery)
        Publish(topic, payload);
    for (const auto& [topic, payload] : pending)
        Publish(topic, payload);
}

void MqttPublisher::Publish(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard lock(mutex_);
        if (!connected_) {
            Keep(topic, payload);
            return;
        }
    }
    if (!Send(topic, payload)) {
        std::lock_guard lock(mutex_);
        Keep(topic, payload);
    }
}

void MqttPublisher::Keep(const std::string& topic, const std::string& payload) {
    auto [it, added] = pending_.try_emplace(topic, payload);
    if (!added) {
        it->second = payload;
        ++dropped_;  // the older message of the topic never reaches the broker
    }
}

MqttFigures MqttPublisher::Figures() const {
    std::lock_guard lock(mutex_);
    return MqttFigures{connected_, failures_, dropped_};
}

void MqttPublisher::PublishReading(const ControllerState& state) {
    if (client_ == nullptr) return;
    auto discovery = DiscoveryMessages(config_, state);
    bool changed;
    {
        std::lock_guard lock(mutex_);
        auto& known = discovery_[state.name];
        changed = known != discovery;
        if (changed) known = discovery;
    }
    if (changed) {
        for (const auto& [topic, payload] : discovery)
            Publish(topic, payload);
    }
    const std::string base = config_.prefix + "/" + TopicLevel(state.name);
    Publish(base + "/state", StateJson(state));
    Publish(base + "/availability", "online");
}

void MqttPublisher::PublishFailure(const std::string& name) {
    if (client_ == nullptr) return;
    Publish(config_.prefix + "/" + TopicLevel(name) + "/availability", "offline");
}

void MqttPublisher::PublishChanges(const std::string& name, const std::string& time,
                                   const std::string& since, const std::string& changesJson) {
    if (client_ == nullptr) return;
    Publish(config_.prefix + "/" + TopicLevel(name) + "/config_change",
            "{\"time\": " + JsonString(time) + ", \"since\": " + JsonString(since) +
                ", \"changes\": " + changesJson + "}");
}

bool MqttPublisher::Connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::size_t MqttPublisher::Stop() {
    if (!started_) {
        client_.reset();
        return 0;
    }
    started_ = false;
    // What is still to go out gets a few seconds: a connection still coming up (a short run), a
    // broker back just now. A broker that is away or does not answer holds the stop no longer.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (connected_ && pending_.empty() && inFlight_ == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Connected()) {
        // Connected just now; a connection lost since has had the broker send the last will.
        Send(PollerAvailabilityTopic(), "offline");
        // Give the messages in flight up to five seconds to be acknowledged; a broker that is
        // gone does not hold the stop up longer.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (inFlight_ == 0 || !connected_) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Not connected: nothing to say goodbye to, the thread ends all the same.
    mosquitto_disconnect(client_.get());
    // The network thread sends the disconnect; then it ends.
    for (int i = 0; i < 200 && Connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    if (network_.joinable()) network_.join();
    client_.reset();
    std::lock_guard lock(mutex_);
    const std::size_t lost = pending_.size() + static_cast<std::size_t>(std::max(inFlight_, 0));
    dropped_ += lost;
    pending_.clear();
    inFlight_ = 0;
    return lost;
}

}  // namespace vir05::poll
