// The history's three records, their JSON form and their strict readers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quenfall::history {

// One saved version of a chapter; the file `<key>.json` in its history folder.
struct Snapshot {
    std::string key;
    std::uint64_t created = 0;
    std::string source;
    std::string label;
    support::Json data;
};

// What the history last knew of a chapter's file: `state.json`.
struct DiskState {
    std::string revision;
    support::Json data;
    std::uint64_t snapshot_at = 0;
    std::string snapshot_signature;
    bool pending_external = false;
};

// A project's history settings: `.quenfall/history-settings.json`.
struct Settings {
    bool enabled = true;
    std::uint32_t minutes = 5;
};

// Members in declaration order; `data` with its keys sorted at every depth.
support::Json to_json_value(const Snapshot& snapshot);
support::Json to_json_value(const DiskState& state);
support::Json to_json_value(const Settings& settings);

// The compact JSON of a DiskState whose data written in canonical compact form is
// `data_text`, as to_compact(to_json_value(...)) gives it: a save writes one on
// every call without copying its data.
std::string disk_state_text(std::string_view revision, std::string_view data_text,
                            std::uint64_t snapshot_at, std::string_view snapshot_signature,
                            bool pending_external);

std::expected<Snapshot, std::string> decode_snapshot(const support::Json& value);
std::expected<DiskState, std::string> decode_disk_state(const support::Json& value);
std::expected<Settings, std::string> decode_settings(const support::Json& value);

// Parses a whole file's text and reads the record, with the reader's messages.
std::expected<Snapshot, std::string> parse_snapshot(std::string_view text);
std::expected<DiskState, std::string> parse_disk_state(std::string_view text);
std::expected<Settings, std::string> parse_settings(std::string_view text);

}  // namespace quenfall::history
