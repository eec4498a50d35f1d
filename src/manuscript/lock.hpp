// The one process-wide lock that serialises every chapter read and write. It is
// not re-entrant: code that holds it reads with read_chapter_unlocked and never
// lists chapters. It comes after every lock of the project state.
#pragma once

#include <variant>

#include "support/poisonable.hpp"

namespace quenfall::manuscript {

support::Poisonable<std::monostate>& manuscript_lock();

}  // namespace quenfall::manuscript
