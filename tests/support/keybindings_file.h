// The key bindings file as the program must write it with factory keys, built from the command
// table here, independently of the program's own code.
#pragma once

#include <string>
#include <vector>

namespace orvtest {

struct FactoryKey {
  const char* name;
  const char* label;  // nullptr: the name is written
  const char* key;
};

// The commands in file order.
const std::vector<FactoryKey>& factoryKeys();

// keys[i] replaces the key of entry i (all when empty: factory keys).
std::string keyBindingsFile(const std::string& ownPath, const std::vector<std::string>& keys = {});

}  // namespace orvtest
