// Stream URLs carry their stream key and sometimes tokens in the query: they
// are shown and logged with those parts masked. Folders and plain paths pass as they are.
#pragma once

#include <string>

std::string MaskStreamSecrets(const std::string& destination);
