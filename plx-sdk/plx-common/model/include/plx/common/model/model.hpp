#pragma once
// The comment record model: a batch (PlxEnvelope) of provider messages with
// their senders, badges, rich text, kinds and amounts. Every record reads and
// writes through the record codec (to_json_value, to_json_text,
// from_json_value, from_json_text, from_json_bytes, from_json_members).

#include "plx/common/model/debug_text.hpp"
#include "plx/common/model/envelope.hpp"
#include "plx/common/model/kind.hpp"
#include "plx/common/model/money.hpp"
#include "plx/common/model/rich_text.hpp"
#include "plx/common/model/sender.hpp"
