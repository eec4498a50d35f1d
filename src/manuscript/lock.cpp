#include "manuscript/lock.hpp"

namespace quenfall::manuscript {

support::Poisonable<std::monostate>& manuscript_lock() {
    static support::Poisonable<std::monostate> lock;
    return lock;
}

}  // namespace quenfall::manuscript
