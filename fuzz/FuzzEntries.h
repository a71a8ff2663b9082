// One entry per outside input: the bytes go through the same reader the
// program uses. The libFuzzer targets call these, and so does the ordinary
// test suite, over every file of fuzz/corpus/<target>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void FuzzControlMessage(const uint8_t* data, size_t size);   // control socket datagrams
void FuzzSettingsFile(const uint8_t* data, size_t size);     // airlume.sav and FacebookProfile.ini
void FuzzHealthJson(const uint8_t* data, size_t size);       // airlume<N>.status.json, read by airlume-ctl
void FuzzWriterConfig(const uint8_t* data, size_t size);     // the writer configuration text and extras
// The process's parameters 1, 2, ... separated by NUL bytes (a trailing NUL
// adds an empty last parameter), as main hands them to SetCommandLine.
void FuzzCommandLine(const uint8_t* data, size_t size);
void FuzzSinksFile(const uint8_t* data, size_t size);        // sinks.ini of the per-user folder

// The entry of a target by its corpus folder's name; nullptr when unknown.
using TFuzzEntry = void (*)(const uint8_t*, size_t);
TFuzzEntry FuzzEntry(const std::string& target);
