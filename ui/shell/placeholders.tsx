// Routes of the frame whose pages show only a notice, so that every link of
// the frame answers with a page.

function PageNotAvailable({ title }: { title: string }) {
  return (
    <section aria-labelledby="page-title" className="py-16 text-center">
      <h1 id="page-title" className="text-2xl font-semibold text-ink">
        {title}
      </h1>
      <p className="mt-2 text-ink-subtle">This page is not available yet.</p>
    </section>
  );
}

export const ProofreaderPage = () => <PageNotAvailable title="Proofreader" />;
