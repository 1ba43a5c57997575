// The DLL that helper_board.cpp's board library needs beside it.
extern "C" __declspec(dllexport) int BoardHelperNumber() {
    return 42;
}
