// Small element builder: every text goes in through textContent, never as markup.
export function h(tag, props = {}, children = []) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'className') element.className = value;
    else if (name === 'text') element.textContent = value;
    else if (name === 'style') Object.assign(element.style, value);
    else if (name === 'dataset') Object.assign(element.dataset, value);
    else if (name in element && typeof value !== 'string') element[name] = value;
    else element.setAttribute(name, value === true ? '' : value);
  }
  for (const child of [].concat(children)) {
    if (child === null || child === undefined || child === false) continue;
    element.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return element;
}

export const icon = (name, className = '') =>
  h('span', { className: `material-symbols-outlined ${className}`.trim(), 'aria-hidden': 'true', text: name });

// The faint pulsing dots behind the content of the sign-in and password cards; new on each render.
export function sparkleLayer(count = 12) {
  const layer = h('div', { className: 'pointer-events-none absolute inset-0 overflow-hidden rounded-[28px] opacity-20', 'aria-hidden': 'true' });
  for (let i = 0; i < count; i += 1) {
    layer.append(
      h('span', {
        className: 'absolute h-[2px] w-[2px] rounded-full bg-white animate-pulse',
        style: {
          left: `${Math.random() * 100}%`,
          top: `${Math.random() * 100}%`,
          animationDelay: `${Math.random() * 5}s`,
          animationDuration: `${2 + Math.random() * 4}s`,
        },
      }),
    );
  }
  return layer;
}

export function glassCard(children) {
  return h(
    'div',
    { className: 'glass-panel relative w-full max-w-[280px] p-6 rounded-[28px] border border-white/10 bg-black/50 backdrop-blur-[12px] shadow-2xl' },
    [sparkleLayer(), h('div', { className: 'relative z-10' }, children)],
  );
}

export function cardHeading(title, subtitle) {
  return h('div', { className: 'mb-5 text-center' }, [
    h('h2', { className: 'text-xl font-extrabold tracking-tight text-white', text: title }),
    h('p', { className: 'mt-1 text-[10px] font-bold uppercase tracking-[0.3em] text-white/40', text: subtitle }),
  ]);
}

export function errorBox(id) {
  return h('div', {
    id,
    className: 'hidden mb-4 rounded-xl border border-red-500/30 bg-red-500/10 px-3 py-2 text-[10px] font-bold uppercase tracking-wider text-red-400',
    role: 'alert',
  });
}

export function field({ id, label, type, placeholder, autocomplete }) {
  return h('label', { className: 'mb-3 block', htmlFor: id }, [
    h('span', { className: 'mb-1 block text-[10px] font-bold uppercase tracking-widest text-white/50' }, [
      label,
      h('span', { className: 'ml-0.5 text-red-500', text: '*' }),
    ]),
    h('input', {
      id,
      type,
      placeholder,
      autocomplete,
      required: true,
      className:
        'w-full rounded-xl border border-white/10 bg-white/5 px-3 py-2 text-sm text-white outline-none transition-all placeholder:text-white/20 focus:border-white/30 focus:bg-white/10',
    }),
  ]);
}

export function showError(box, message) {
  box.textContent = message;
  box.classList.remove('hidden');
}

export function clearError(box) {
  box.textContent = '';
  box.classList.add('hidden');
}
