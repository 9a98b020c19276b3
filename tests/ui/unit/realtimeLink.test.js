import { relayUrl } from '../../../ui/src/hud/realtimeLink.js';

describe('relayUrl', () => {
  test.each([
    ['http://127.0.0.1:4000', 'k', 't', 'ws://127.0.0.1:4000/realtime?key=k&token=t'],
    ['https://api.example.com', 'k', 't', 'wss://api.example.com/realtime?key=k&token=t'],
    ['https://api.example.com/', 'k', 't', 'wss://api.example.com//realtime?key=k&token=t'],
    ['https://api.example.com/v1', 'a+b/c=', 'x+y/z==', 'wss://api.example.com/v1/realtime?key=a%2Bb%2Fc%3D&token=x%2By%2Fz%3D%3D'],
    ['HTTP://host', 'k', 't', 'HTTP://host/realtime?key=k&token=t'],
    ['ws://host', 'k', 't', 'ws://host/realtime?key=k&token=t'],
    ['host:4000', 'k', 't', 'host:4000/realtime?key=k&token=t'],
    ['http://h', "é &?#-_.!~*'()", 't', "ws://h/realtime?key=%C3%A9%20%26%3F%23-_.!~*'()&token=t"],
  ])('%s with key %s and token %s', (base, key, token, expected) => {
    expect(relayUrl(base, key, token)).toBe(expected);
  });
});
