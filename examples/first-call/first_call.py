import tavrix

client = tavrix.load("threaded")  # where it looks: bindings/README.md
client.connect("127.0.0.1", 9100)
print("registration:", client.register(1))
print("write status:", client.write(0, 0x100, b"hello"))
print("read:", client.read(0, 0x100, 5).decode())
client.close()
