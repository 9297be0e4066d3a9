import tavrix

with tavrix.open_session("127.0.0.1", 9100) as session:  # where it looks: bindings/README.md
    print("registration:", session.register(1))
    print("write status:", session.write(0, 0x100, b"hello", timeout_ms=500))
    print("read:", session.read(0, 0x100, 5, timeout_ms=500).decode())
