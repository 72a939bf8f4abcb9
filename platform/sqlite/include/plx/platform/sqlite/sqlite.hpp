#pragma once

#include "plx/platform/sqlite/database.hpp"
#include "plx/platform/sqlite/error.hpp"
#include "plx/platform/sqlite/statement.hpp"
#include "plx/platform/sqlite/transaction.hpp"
