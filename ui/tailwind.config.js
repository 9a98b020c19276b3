/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './hud.html', './src/**/*.js'],
  theme: { extend: {} },
  plugins: [],
};
