using System;
using System.Text;
using Tavrix;

static class FirstCall
{
    static void Main()
    {
        using (var client = new ThreadedClient())
        {
            client.Connect("127.0.0.1", 9100);
            Console.WriteLine("registration: " + client.Register(1));
            Console.WriteLine("write status: " + client.Write(0, 0x100, Encoding.ASCII.GetBytes("hello")));
            Console.WriteLine("read: " + Encoding.ASCII.GetString(client.Read(0, 0x100, 5)));
        }
    }
}
