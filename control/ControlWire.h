// What travels over a publisher's control socket: one datagram per message, in
// plain ASCII so that any controller can build it.
//
//   "Airlume Message <handle> <parameter>"   the control message: the sender's own
//                                            handle (unsigned decimal) and the
//                                            parameter (signed decimal) whose low
//                                            32 bits are the command code
//   "Airlume Replace"                        a newer publisher of the same stream
//                                            asks this one to leave at once, exit code 1
//
// Fields are separated by one blank; a final line feed is allowed. Nothing is
// ever answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr const char* kControlMessageName = "Airlume Message";
constexpr const char* kReplaceRequestName = "Airlume Replace";
constexpr size_t kMaxControlDatagram = 256;

constexpr int32_t kControlTerminate = 1;
constexpr int32_t kControlNewFile = 2;

struct TControlMessage {
    enum class EKind { Control, Replace };
    EKind kind = EKind::Control;
    uint64_t handle = 0;       // the sender's handle
    int64_t parameter = 0;

    int32_t Code() const { return static_cast<int32_t>(static_cast<uint32_t>(parameter & 0xffffffff)); }
};

std::string EncodeControlMessage(uint64_t senderHandle, int64_t parameter);
std::string EncodeReplaceRequest();
// Empty when the datagram is not one of the two forms.
std::optional<TControlMessage> DecodeControlMessage(const std::string& datagram);

// Sends one datagram to a control socket; false with the reason. A publisher
// busy with a flood of messages has a full queue: with waitMs, the send waits
// that long for room before it gives up (the reason then says so).
bool SendControlDatagram(const std::string& socketPath, const std::string& datagram, std::string& error,
                         int waitMs = 0);
