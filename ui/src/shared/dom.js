export const byId = (id) => document.getElementById(id);
export const query = (selector) => document.querySelector(selector);
