// Endpoints fixed at build time (see ui/CMakeLists.txt); the fallbacks are the local stand-ins.
export const HOSTED_API_URL = import.meta.env.VITE_HOSTED_API_URL || 'http://127.0.0.1:4000';
export const AUTH_URL = import.meta.env.VITE_AUTH_URL || 'http://127.0.0.1:54321';
export const AUTH_PUBLISHABLE_KEY = import.meta.env.VITE_AUTH_PUBLISHABLE_KEY || 'devstack-publishable-key';
