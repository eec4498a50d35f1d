/*
 * Turns the history's records into JSON and back. Reading runs from text through parse_with to a
 * decoder, which gives read_record a setter for each member; writing builds an object member by
 * member. A disk state's layout is spelled out in its writer, its decoder and disk_state_text, so
 * a change to its members has to be made in all three.
 */
#include "history/records.hpp"

#include <optional>

namespace quenfall::history {

using support::Json;

namespace {

using support::store;

// The setter for a member of any JSON type: it reports no error and stores the value with its keys
// sorted. It holds a reference to target, so it must run while the record being filled is alive.
auto store_any(Json& target) {
    return [&target](const Json& v) -> std::optional<std::string> {
        target = support::canonical(v);
        return std::nullopt;
    };
}

// T appears only in the return type, so callers name it, while Decode is deduced. Text that fails
// to parse returns early and no decoder runs.
template <class T, class Decode>
std::expected<T, std::string> parse_with(std::string_view text, Decode decode) {
    // Repeated keys are kept by the parser so that the reader can refuse them.
    auto value = support::parse_json(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return decode(*value);
}

}  // namespace

Json to_json_value(const Snapshot& s) {
    Json out = Json::object();
    out["key"] = s.key;
    out["created"] = s.created;
    out["source"] = s.source;
    out["label"] = s.label;
    out["data"] = support::canonical(s.data);
    return out;
}

Json to_json_value(const DiskState& s) {
    Json out = Json::object();
    out["revision"] = s.revision;
    out["data"] = support::canonical(s.data);
    out["snapshot_at"] = s.snapshot_at;
    out["snapshot_signature"] = s.snapshot_signature;
    out["pending_external"] = s.pending_external;
    return out;
}

// Writes the members before and after the data as two small objects and joins them around
// data_text. With revision a, data {"id":1} and snapshot_at 5, {"revision":"a"} loses its last
// brace, ,"data":{"id":1}, follows, and the rest goes on from "snapshot_at":5. data_text goes in
// unchecked, so it has to be one complete JSON value.
std::string disk_state_text(std::string_view revision, std::string_view data_text,
                            std::uint64_t snapshot_at, std::string_view snapshot_signature,
                            bool pending_external) {
    Json head = Json::object();
    head["revision"] = std::string(revision);
    Json tail = Json::object();
    tail["snapshot_at"] = snapshot_at;
    tail["snapshot_signature"] = std::string(snapshot_signature);
    tail["pending_external"] = pending_external;
    const std::string start = support::to_compact(head);
    const std::string rest = support::to_compact(tail);
    // Sized once: the data is a whole chapter, copied here a single time.
    std::string text;
    // The joining text adds nine bytes and the dropped braces take away two, seven in all, so
    // eight extra are enough and no append reallocates.
    text.reserve(start.size() + data_text.size() + rest.size() + 8);
    text.append(start, 0, start.size() - 1);  // without the closing brace
    text += ",\"data\":";
    text += data_text;
    text += ',';
    text.append(rest, 1);  // without the opening brace
    return text;
}

Json to_json_value(const Settings& s) {
    Json out = Json::object();
    out["enabled"] = s.enabled;
    out["minutes"] = s.minutes;
    return out;
}

std::expected<Snapshot, std::string> decode_snapshot(const Json& value) {
    Snapshot s;
    auto error = support::read_record(value, "struct Snapshot",
                                      {{"key", store(s.key, support::read_string)},
                                       {"created", store(s.created, support::read_u64)},
                                       {"source", store(s.source, support::read_string)},
                                       {"label", store(s.label, support::read_string)},
                                       {"data", store_any(s.data)}});
    // A partly filled record is dropped here; the caller gets only the message.
    if (error) return std::unexpected(std::move(*error));
    return s;
}

std::expected<DiskState, std::string> decode_disk_state(const Json& value) {
    DiskState s;
    auto error = support::read_record(
        value, "struct DiskState",
        {{"revision", store(s.revision, support::read_string)},
         {"data", store_any(s.data)},
         {"snapshot_at", store(s.snapshot_at, support::read_u64)},
         {"snapshot_signature", store(s.snapshot_signature, support::read_string)},
         {"pending_external", store(s.pending_external, support::read_bool)}});
    if (error) return std::unexpected(std::move(*error));
    return s;
}

std::expected<Settings, std::string> decode_settings(const Json& value) {
    Settings s;
    auto error = support::read_record(value, "struct Settings",
                                      {{"enabled", store(s.enabled, support::read_bool)},
                                       {"minutes", store(s.minutes, support::read_u32)}});
    if (error) return std::unexpected(std::move(*error));
    return s;
}

std::expected<Snapshot, std::string> parse_snapshot(std::string_view text) {
    return parse_with<Snapshot>(text, decode_snapshot);
}

std::expected<DiskState, std::string> parse_disk_state(std::string_view text) {
    return parse_with<DiskState>(text, decode_disk_state);
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
    return parse_with<Settings>(text, decode_settings);
}

}  // namespace quenfall::history
