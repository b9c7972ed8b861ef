/* A frame compiled as C, as a plugin's would be: it calls back into the machine, which may raise. */
struct vmstateinfo;
void vm_Throw(struct vmstateinfo *L, int code);

int ks_test_c_calls_back(void (*callback)(void *), void *arg) {
    volatile int steps = 1;
    callback(arg);
    return steps + 1;
}

int ks_test_c_raises(struct vmstateinfo *L, int code) {
    volatile int steps = 1;
    vm_Throw(L, code);
    return steps + 1;
}
