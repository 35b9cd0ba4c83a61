// A program that only carries a stamped file version for the file version tests.
int main() {
    return 0;
}
