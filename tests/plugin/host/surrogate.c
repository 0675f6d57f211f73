/* Stands in for the plug-in module in the module initialisation tests: a
 * shared object whose only purpose is to have a file name and a handle. */
__attribute__((visibility("default"))) int kezSurrogateModule(void) {
    return 1;
}
