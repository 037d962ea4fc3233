import{n as e,r as t,t as n}from"./render-SGlV7Erk.js";import{$t as r,En as i,Gt as a,Jt as o,Kt as s,Pn as c,Wt as l,Yt as u,on as d,qt as f,sn as p,zt as m}from"./index-pJ2FYRLW.js";var h=e=>e.replace(/[&<>"]/g,e=>({"&":`&amp;`,"<":`&lt;`,">":`&gt;`,'"':`&quot;`})[e]),g=e=>e.split(`/`).map(encodeURIComponent).join(`/`);function _(e){if(!e.startsWith(`asset://localhost/`))return null;try{return decodeURIComponent(e.slice(17))}catch{return null}}function v(e,t,n){let r=t.slice(0,t.lastIndexOf(`/`)),i=t.slice(r.length+1).replace(/\.html?$/i,``),a=[],o=new Set;for(let t of new Set(e)){let e=_(t);if(e){if(n){let n=e.slice(e.lastIndexOf(`/`)+1),s=`${i} - ${n}`;for(let e=2;o.has(s.toLowerCase());e++)s=`${i} - ${e} ${n}`;o.add(s.toLowerCase()),a.push({src:t,file:e,href:encodeURIComponent(s),copyTo:`${r}/${s}`})}else a.push({src:t,file:e,href:g(u(r.replace(/^\/+/,``),e.replace(/^\/+/,``))),copyTo:null})}}return a}function y(e,t){let n=e;for(let e of t)n=n.split(`src="${e.src}"`).join(`src="${e.href}"`);return n}var b=`
body { margin: 0; background: #fff; color: #22211f; font: 16px/1.7 "Inter", "Noto Sans", "DejaVu Sans", system-ui, sans-serif; }
main { max-width: 760px; margin: 0 auto; padding: 40px 24px 80px; }
h1, h2, h3 { line-height: 1.3; letter-spacing: -0.012em; }
a { color: #4a62b8; }
img { max-width: 100%; border-radius: 6px; }
code { font: 0.88em "JetBrains Mono", "DejaVu Sans Mono", monospace; background: rgba(40, 36, 30, 0.05); padding: 0.1em 0.3em; border-radius: 4px; }
pre { background: rgba(40, 36, 30, 0.05); padding: 12px 14px; border-radius: 6px; overflow: auto; }
pre code { background: none; padding: 0; }
blockquote { border-left: 3px solid #d3d0c9; margin-left: 0; padding-left: 14px; color: #55524c; }
table { border-collapse: collapse; }
td, th { border: 1px solid #e4e2dd; padding: 4px 10px; }
li:has(> input[type="checkbox"]) { list-style: none; margin-left: -1.3em; }
@media (prefers-color-scheme: dark) {
  body { background: #1c1c1e; color: #e6e4df; }
  a { color: #8ea2f0; }
  code, pre { background: rgba(255, 255, 255, 0.06); }
  blockquote { border-color: #444448; color: #b9b6af; }
  td, th { border-color: #333336; }
}`,x=new e({html:!0,linkify:!0,typographer:!1}),S=/^(?:(?:https?|mailto|tel|asset):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;function C(e){let r=p.value.get(e);return t.sanitize(n(x,d(e),r?.path??``),{ALLOWED_URI_REGEXP:S})}var w=e=>[...e.matchAll(/<img\b[^>]*\bsrc="([^"]+)"/g)].map(e=>e[1].replace(/&amp;/g,`&`));function T(e){return new Promise((t,n)=>{let r=new Image;r.crossOrigin=`anonymous`,r.onload=()=>{try{let n=document.createElement(`canvas`);n.width=r.naturalWidth,n.height=r.naturalHeight,n.getContext(`2d`).drawImage(r,0,0);let i=/\.jpe?g$/i.test(e.file),a=n.toDataURL(i?`image/jpeg`:`image/png`,.95);t(a.slice(a.indexOf(`,`)+1))}catch(e){n(e)}},r.onerror=()=>n(Error(`the image ${e.file} could not be read`)),r.src=e.src})}async function E(e,t){let n=p.value.get(e);if(!n)return!1;let r=f(),a=r.includes(`/`)?r.slice(0,r.lastIndexOf(`/`)):``,c=`${n.title.replace(/[/\\:]/g,`-`)}.html`,u=await l(`Export “${n.title}” as HTML`,a?`${a}/${c}`:c,[{name:`Web page`,extensions:[`html`]}]);if(!u)return!1;let d=C(e),m=v(w(d),u,t);if(t){let e=[];for(let t of m)try{await o(t.copyTo,await T(t),`bytes`)&&e.push(t)}catch{}let t=v(m.filter(t=>!e.includes(t)).map(e=>e.src),u,!1);t.length>0&&i(`${t.length===1?`One image`:`${t.length} images`} could not be copied and link to the vault instead.`),m=[...e,...t]}return await o(u,function(e,t){return`<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="Velloran">
<title>${h(e)}</title>
<style>${b}
</style>
</head>
<body>
<main>
${t}
</main>
</body>
</html>
`}(n.title,y(d,m)))?(i(`Exported “${n.title}”.`,{action:{label:`Show`,run:()=>s(u)},ms:1e4}),!0):!1}function D(e){let t=document.createElement(`article`);t.id=`print-root`,t.className=`reading-view`,t.innerHTML=C(e),document.body.append(t),document.body.classList.add(`printing`);let n=()=>{document.body.classList.remove(`printing`),t.remove(),window.removeEventListener(`afterprint`,n)};window.addEventListener(`afterprint`,n),setTimeout(()=>{window.print(),setTimeout(n,1e3)},50)}function O({noteId:e}){let t=p.value.get(e),[n,i]=c(!1),[o,s]=c(!1),l=()=>a.value=null;return t?r(m,{id:`export-dialog`,title:`Export “${t.title}”`,onClose:l,children:[r(`fieldset`,{class:`choices`,children:[r(`legend`,{children:`Images`}),r(`label`,{children:[r(`input`,{type:`radio`,name:`export-images`,checked:!n,onChange:()=>i(!1),id:`export-link`}),r(`span`,{children:[`Link to the image files in the vault `,r(`span`,{class:`muted small`,children:`(the page shows them while the vault stays where it is)`})]})]}),r(`label`,{children:[r(`input`,{type:`radio`,name:`export-images`,checked:n,onChange:()=>i(!0),id:`export-copy`}),r(`span`,{children:[`Copy the images beside the HTML file `,r(`span`,{class:`muted small`,children:`(the page travels with its images)`})]})]})]}),r(`div`,{class:`dialog-buttons`,children:[r(`button`,{class:`btn btn-primary`,id:`export-html`,disabled:o,onClick:async()=>{s(!0);let t=await E(e,n);s(!1),t&&l()},children:`Export as HTML…`}),r(`button`,{class:`btn btn-plain`,id:`export-print`,onClick:()=>{l(),D(e)},children:`Print or save as PDF…`}),r(`button`,{class:`btn btn-plain`,onClick:l,children:`Cancel`})]})]}):null}export{O as default,D as printNote};