#pragma once
// CodecResult<T>, CodecStatus and CodecError.
#include "plx/common/codec/error.hpp"
