/*
 * Runs one exchange with a local server: connect, register, write five bytes, read the same block
 * back and print each result.
 */
#include <tavrix.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <string_view>

int main() {
    if (Mem_Connect("127.0.0.1", 9100, 0) != 1) return 1; // the server at 127.0.0.1:9100
    std::cout << "registration: " << Mem_Reg(1) << '\n';
    constexpr std::string_view text = "hello";
    auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::cout << "write status: " << Mem_Write(0, bytes, 0x100, std::int32_t(text.size())) << '\n';
    std::array<std::uint8_t, 5> block{};
    std::int32_t length = Mem_Read(0, 0x100, std::int32_t(block.size()), block.data());
    if (length < 0) return 1; // -1: no answer
    // The view takes its end from the returned length, because the block has no terminating zero.
    std::cout << "read: " << std::string_view(reinterpret_cast<const char*>(block.data()), length)
              << '\n';
    Mem_Close();
}
