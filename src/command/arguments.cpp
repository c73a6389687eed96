/*
 * Looks up named arguments in a command call's JSON object and phrases every failure as the
 * invalid-args text the call is rejected with. A bytes payload fails every required lookup. Args
 * that are not an object read as missing every key.
 */
#include "command/arguments.h"

namespace corvane {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Argument<const nlohmann::json*> argument_value(const CommandCall& call, std::string_view key) {
    // This is checked before the args, so a bytes call reports its payload kind rather than a
    // missing key.
    if (call.bytes_payload) {
        return std::unexpected(invalid_args_text(key, call.name,
                                                 "command " + call.name + " expected a value for key " +
                                                     std::string(key) + " but the IPC call used a bytes payload"));
    }
    if (call.args.is_object()) {
        // The pointer refers into call.args, so it stays valid only while the call lives
        // unchanged.
        if (auto it = call.args.find(key); it != call.args.end()) return &*it;
    }
    return std::unexpected(
        invalid_args_text(key, call.name, "command " + call.name + " missing required key " + std::string(key)));
}

Argument<std::string> read_text_argument(const CommandCall& call, std::string_view key) {
    return read_argument<std::string>(call, key);
}

Argument<std::optional<std::string>> read_optional_text_argument(const CommandCall& call, std::string_view key) {
    // An absent key without a bytes payload gives none at once. A bytes payload still goes through
    // the required read, so it fails with the bytes-payload message.
    if (!call.bytes_payload && !(call.args.is_object() && call.args.contains(key))) return std::nullopt;
    return read_argument<std::optional<std::string>>(call, key);
}

}  // namespace corvane
