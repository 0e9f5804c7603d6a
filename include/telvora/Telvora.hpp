#pragma once

namespace telvora {

// The library's class-wide entry point. It holds no state. Kept for hosts
// that reference it.
class Telvora {
 public:
  static Telvora& shared();

 private:
  Telvora() = default;
};

}  // namespace telvora
