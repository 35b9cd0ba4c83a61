#pragma once
// The bounds of transfer_watch.h on a libcurl request: the pieces that the downloader and the
// rebuild's range fetch share, so that both hold every request to the same limits and say the
// same when one breaks them.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "transfer_watch.h"

namespace zul {

struct AnswerHeaders;

// How often the running requests are looked at: a few looks per bound, at least once a second.
std::chrono::milliseconds watchInterval(const TransferBounds& bounds);

// Starts the header clock once libcurl is about to transfer (on a new or a reused connection).
void noteSent(CURL* easy, TransferWatch& watch, int64_t nowMs);

// The blank line that ends the headers of the answer that counts: not a 1xx, and not a
// redirection that libcurl follows.
bool finalHeaderLine(CURL* easy, std::string_view line, const AnswerHeaders& headers);

// Why a request that broke a bound was dropped; empty for Verdict::Fine.
std::u16string dropReasonOf(const TransferBounds& bounds, TransferWatch::Verdict verdict);

}  // namespace zul
