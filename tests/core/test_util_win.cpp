#include "test_util.h"

namespace vir05::test {

std::string PlantSpecialNode() {
    return "nul";  // the program shows names of this kind in lower case
}

bool SpecialNodeIntact(const std::string&) {
    return true;  // the null device cannot be replaced by a file
}

}  // namespace vir05::test
