/*
 * Turns one FileResult into one line of JSON. The path, the song texts and how the file was
 * settled are always there; the other keys depend on what the result holds or on the flags passed
 * in.
 */
#include "JsonWriter.h"

#include <nlohmann/json.hpp>

#include "TextForms.h"

namespace lumoreco::cli {

std::string JsonLine(const FileResult& r, bool withFingerprint, bool tagsRequested, bool dryRun) {
    // Keys in the order they are set, which is the order the documentation lists them in.
    nlohmann::ordered_json line;
    line["path"] = r.path;
    if (!IsValidUtf8(r.path)) line["path_bytes"] = PercentEncodedBytes(r.path);
    line["title"] = r.title;
    line["artist"] = r.artist;
    line["album"] = r.album;
    line["found"] = r.found;
    line["settled"] = SettlementName(r.settled);
    if (r.outcome) {
        line["outcome"] = r.outcome->outcome;
        line["sig1"] = r.outcome->sig1;
        line["sig2"] = r.outcome->sig2;
        line["answer_id"] = r.outcome->answerId;
    }
    // The server's evidence for a match, where it gave some.
    if (r.score) line["score"] = *r.score;
    if (!r.settledBy.empty()) line["settled_by"] = r.settledBy;
    if (withFingerprint) {
        // With the flag on, the key is there even without a fingerprint: a default-constructed
        // json value prints as null.
        line["fingerprint"] =
            r.fingerprint ? nlohmann::ordered_json(*r.fingerprint) : nlohmann::ordered_json();
    }
    if (tagsRequested) {
        nlohmann::ordered_json changes = nlohmann::ordered_json::array();
        for (const TagChange& c : r.tagChanges) {
            changes.push_back({{"field", c.field}, {"from", c.from}, {"to", c.to}});
        }
        // A dry run uses another key, so a script cannot take planned changes for written ones.
        line[dryRun ? "tag_changes_planned" : "tag_changes"] = std::move(changes);
        if (!r.tagError.empty()) line["tag_error"] = r.tagError;
    }
    // Indent -1 keeps the object on a single line; a line break inside a title comes out escaped.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumoreco::cli
