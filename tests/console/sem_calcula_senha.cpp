// A library that loads but lacks CalculaSenha.
extern "C" __attribute__((visibility("default"))) int OutraFuncao() { return 0; }
