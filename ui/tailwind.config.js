/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './hud.html', './src/**/*.js'],
  theme: {
    extend: {
      fontFamily: {
        'body-base': ['Inter', 'system-ui', 'sans-serif'],
        'body-sm': ['Inter', 'system-ui', 'sans-serif'],
      },
      colors: {
        'on-background': '#dae2fd',
        secondary: '#4cd7f6',
        background: '#0b1326',
      },
    },
  },
  plugins: [],
};
